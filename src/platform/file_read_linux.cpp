#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "platform/any_length_linux.h"
#include "platform/file_read.h"
#include "platform/scan_open.h"
#include "platform/stat_linux.h"

namespace ardyx::platform {

ScanOpen open_for_scan(const std::string& path, bool follow_links, bool /*sequential*/) {
  ScanOpen opened;
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  if (!follow_links) flags |= O_NOFOLLOW;
  const int fd = open_any_length(path, flags);
  if (fd < 0) {
    opened.error = walk_error(errno);
    return opened;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    opened.error = walk_error(errno);
    ::close(fd);
    return opened;
  }
  if (!S_ISREG(st.st_mode)) {
    opened.error = FileError::kNotRegular;
    ::close(fd);
    return opened;
  }
  opened.handle = fd;
  opened.size = static_cast<std::uint64_t>(st.st_size);
  opened.identity = *identity_of(status_from(st));  // a regular file's status carries its times
  return opened;
}

ScanReader::ScanReader(const std::string& path, bool follow_links) {
  const ScanOpen opened = open_for_scan(path, follow_links, true);
  handle_ = opened.handle;
  error_ = opened.error;
  size_ = opened.size;
  identity_ = opened.identity;
}

ScanReader::~ScanReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool ScanReader::is_open() const { return handle_ >= 0; }
FileError ScanReader::error() const { return error_; }
std::uint64_t ScanReader::size() const { return size_; }

namespace {

// Cleared when the kernel or the file system turns down reads that return rather than wait.
std::atomic<bool> nowait_reads{true};

// Whether the `size` bytes at the file's position (those before `file_size`) are all in the
// page cache. A read that would
// not wait is refused as one that would when it reaches a page marked for read-ahead, since
// starting that read-ahead is itself I/O; asking the cache tells the two apart. False where the
// system cannot say (the call is newer than some kernels).
bool all_cached(int fd, std::size_t size, std::uint64_t file_size) {
#if defined(__linux__)
  struct Range {
    std::uint64_t offset;
    std::uint64_t length;
  };
  struct Counts {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  };
  constexpr long kCachestat = 451;  // the same number on every architecture
  static std::atomic<bool> known{true};
  if (!known.load(std::memory_order_relaxed) || size == 0) return false;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || static_cast<std::uint64_t>(at) >= file_size) return false;
  size = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, file_size - static_cast<std::uint64_t>(at)));
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  const auto first = static_cast<std::uint64_t>(at) / static_cast<std::uint64_t>(page);
  const auto last = (static_cast<std::uint64_t>(at) + size - 1) / static_cast<std::uint64_t>(page);
  Range range{first * static_cast<std::uint64_t>(page),
              (last - first + 1) * static_cast<std::uint64_t>(page)};
  Counts counts{};
  if (::syscall(kCachestat, fd, &range, &counts, 0) != 0) {
    if (errno == ENOSYS) known.store(false, std::memory_order_relaxed);
    return false;
  }
  return counts.cached >= last - first + 1;
#else
  (void)fd;
  (void)size;
  (void)file_size;
  return false;
#endif
}

// One read at the file's position; with `wait`, one that would wait for the device is first
// tried without waiting and `wait` is told before and after the read that does wait.
ssize_t read_some(int fd, unsigned char* buffer, std::size_t size, std::uint64_t file_size,
                  ReadWait* wait) {
  if (wait == nullptr || !nowait_reads.load(std::memory_order_relaxed)) {
    return ::read(fd, buffer, size);
  }
  iovec piece{buffer, size};
  const ssize_t n = ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
  if (n >= 0) return n;
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
    nowait_reads.store(false, std::memory_order_relaxed);
    return ::read(fd, buffer, size);
  }
  if (errno != EAGAIN) return n;
  // The cache's count takes in pages whose read the refused call has just started (they are in
  // the cache, not yet filled), so it cannot tell a cold file on its own: a second try without
  // waiting does. A page marked for read-ahead had its mark cleared by the first try, which
  // started that read-ahead; a page still being read refuses again.
  if (all_cached(fd, size, file_size)) {
    const ssize_t again = ::preadv2(fd, &piece, 1, -1, RWF_NOWAIT);
    if (again >= 0 || errno != EAGAIN) return again;
  }
  wait->before_wait();
  const ssize_t waited = ::read(fd, buffer, size);
  const int error = errno;
  wait->after_wait();
  errno = error;
  return waited;
}

}  // namespace

bool reads_tell_waits() { return nowait_reads.load(std::memory_order_relaxed); }

void reserve_open_files(std::size_t count) noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t highest = std::min<rlim_t>(count, limit.rlim_cur);
  if (highest < 2) return;
  // The table grows to hold the highest descriptor in use; one duplicated that high, and closed
  // again, leaves it that large (it never shrinks).
  const int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (any < 0) return;
  const int high = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(highest - 1));
  if (high >= 0) ::close(high);
  ::close(any);
}

std::ptrdiff_t ScanReader::read_full(unsigned char* buffer, std::size_t size, ReadWait* wait) {
  if (handle_ < 0) return -1;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read_some(static_cast<int>(handle_), buffer + got, size - got, size_, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t ScanReader::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t size) {
  if (handle_ < 0) return -1;
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(static_cast<int>(handle_), buffer + got, size - got,
                              static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::ptrdiff_t>(got);
}

void ScanReader::prefetch(std::size_t size) noexcept {
  // Starts the read-ahead of that range; pages already in memory are left as they are.
  if (handle_ >= 0 && size > 0) {
    ::posix_fadvise(static_cast<int>(handle_), 0, static_cast<off_t>(size), POSIX_FADV_WILLNEED);
  }
}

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
