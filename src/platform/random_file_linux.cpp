// Reading a file at any offset on Linux: pread on a descriptor opened without following a link
// in the last component; temporary files without a name (O_TMPFILE).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <utility>

#include "platform/any_length_linux.h"
#include "platform/random_file.h"
#include "platform/scan_open.h"

namespace ardyx::platform {

RandomFile::RandomFile(const std::string& path) {
  const ScanOpen opened = open_for_scan(path, false, false);
  handle_ = opened.handle;
  error_ = opened.error;
  size_ = opened.size;
  identity_ = opened.identity;
}

RandomFile::~RandomFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

RandomFile::RandomFile(RandomFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      error_(other.error_),
      size_(other.size_),
      identity_(other.identity_) {}

RandomFile& RandomFile::operator=(RandomFile&& other) noexcept {
  std::swap(handle_, other.handle_);
  std::swap(error_, other.error_);
  std::swap(size_, other.size_);
  std::swap(identity_, other.identity_);
  return *this;
}

std::optional<RandomFile> RandomFile::temporary(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    // A file system without unnamed files: a fresh name, removed at once, so that the file
    // lives only as long as its descriptor.
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
      const std::string name =
          folder + "/.ardyx-member-" + std::to_string(random()) + std::to_string(random());
      fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::unlink(name.c_str());
      } else if (errno != EEXIST) {
        break;
      }
    }
  }
  if (fd < 0) return std::nullopt;
  RandomFile file;
  file.handle_ = fd;
  return file;
}

bool RandomFile::is_open() const { return handle_ >= 0; }

std::ptrdiff_t RandomFile::read_at(std::uint64_t offset, unsigned char* buffer, std::size_t n) {
  if (handle_ < 0) return -1;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r =
        ::pread(static_cast<int>(handle_), buffer + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<std::ptrdiff_t>(got);
}

bool RandomFile::append(const unsigned char* bytes, std::size_t n) {
  if (handle_ < 0) return false;
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(static_cast<int>(handle_), bytes + done, n - done,
                               static_cast<off_t>(size_ + done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  size_ += n;
  return true;
}

}  // namespace ardyx::platform
