#include <sys/mman.h>

#include <algorithm>
#include <new>

#include "platform/file_read.h"

namespace ardyx::platform {

ReadBuffer::ReadBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity_ == 0) return;
  void* p = ::mmap(nullptr, capacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<unsigned char*>(p);
}

ReadBuffer::~ReadBuffer() {
  if (data_ != nullptr) ::munmap(data_, capacity_);
}

void ReadBuffer::prepare(std::size_t offset, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  if (offset >= capacity_ || size == 0) return;
  const std::size_t from = offset / kPage * kPage;
  const std::size_t to = std::min(
      (offset + std::min(size, capacity_ - offset) + kPage - 1) / kPage * kPage, capacity_);
  // Writable pages for the whole range in one request; what is there already stays. Where the
  // kernel does not know the request, the pages come in at their first write instead.
  ::madvise(data_ + from, to - from, MADV_POPULATE_WRITE);
}

}  // namespace ardyx::platform
