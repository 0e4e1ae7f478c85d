#include <windows.h>

#include <new>

#include "platform/file_read.h"

namespace ardyx::platform {

// Committed whole at once: Windows backs committed pages only as they are first touched, and a
// fault there does not wait on other threads' address-space changes as it does on Linux.
ReadBuffer::ReadBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity_ == 0) return;
  void* p = ::VirtualAlloc(nullptr, capacity_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(p);
}

ReadBuffer::~ReadBuffer() {
  if (data_ != nullptr) ::VirtualFree(data_, 0, MEM_RELEASE);
}

void ReadBuffer::prepare(std::size_t, std::size_t) {}

}  // namespace ardyx::platform
