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
  if (data_ == nullptr) return;
  // The pages go back a piece at a time before the range is unmapped. Freeing them is what takes
  // the time (milliseconds for a scan's block of tens of megabytes), and an unmapping holds the
  // address-space lock until it is done, so that another thread's mapping call (a large
  // allocation, a thread's start) would wait for all of it; between two pieces it gets in.
  constexpr std::size_t kPiece = 2 * 1024 * 1024;
  for (std::size_t at = 0; at + kPiece < capacity_; at += kPiece) {
    ::madvise(data_ + at, kPiece, MADV_DONTNEED);
  }
  ::munmap(data_, capacity_);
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
