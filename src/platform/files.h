// Reading and writing whole files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ardyx::platform {

// Upper bound on what read_file takes in unless told otherwise.
inline constexpr std::uint64_t DEFAULT_READ_LIMIT = std::uint64_t{256} << 20;

// A stored input opened for reading. The open never blocks (a FIFO or a device at the path
// cannot stall it) and only a regular file is accepted, so a read can neither hang nor run on
// without end. Closed with the object.
class InputFile {
 public:
  // Why an open failed.
  enum class Failure {
    kNone,
    kMissing,     // nothing of that name exists
    kNotRegular,  // a directory, FIFO, socket or device
    kOther,       // denied, or another error of the system
  };

  // Opens `path`. On failure returns no value and fills `error`, when given, with the system's
  // text ("Is a directory" for a directory, "Not a regular file" for a FIFO, socket or device),
  // and `failure`, when given, with the kind of failure.
  static std::optional<InputFile> open(const std::string& path, std::string* error = nullptr,
                                       Failure* failure = nullptr);

  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads up to `n` bytes into `buffer`: the count read, 0 at the end, no value on failure
  // (with the system's text in `error` when given).
  std::optional<std::size_t> read(char* buffer, std::size_t n, std::string* error = nullptr);
  // Appends up to `max_bytes` more bytes to `data`, stopping at the end of the file. Fails with
  // "File too large" when the file holds more than that.
  bool read_rest(std::string& data, std::uint64_t max_bytes, std::string* error = nullptr);

 private:
  InputFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads the whole regular file into `data`, at most `max_bytes` of it (a larger file fails
// with "File too large" before its content is read). On failure returns false and fills
// `error`, when given, with the system's text (a directory fails with "Is a directory").
bool read_file(const std::string& path, std::string& data, std::string* error = nullptr,
               std::uint64_t max_bytes = DEFAULT_READ_LIMIT);

// Whole-file replacement that never leaves a torn file: the content goes to a temporary file in
// the same directory (`path` + "." + six letters or digits), is flushed to disk and renamed over
// the old one, and the directory is flushed after the rename so that the new name survives a
// power cut.

// Replaces the content of `path` with `bytes`. On failure returns false, fills `error` with the
// system's text when given, removes the temporary file and leaves the old content whole. (When
// only the final flush of the directory fails, the new content is already in place.)
// With `no_replace`, fails (EEXIST) instead of replacing a file that already exists.
bool write_file_atomic(const std::string& path, std::string_view bytes,
                       std::string* error = nullptr, bool no_replace = false);

// Removes what an interrupted write_file_atomic of `path` left behind: entries of its directory
// named exactly `path`'s file name + "." + six ASCII letters or digits that are regular files
// owned by this user. Anything else (other names, links, other owners) stays. Returns how many
// were removed.
std::size_t remove_stale_temp_files(const std::string& path);

// Renames `path` to `path` + "." + `tag`, or, where that name is taken, to the first free one of
// `path` + "." + `tag` + "-2", "-3", ...; never replaces a file. Returns the new path, or no value
// with the system's text in `error` when given.
std::optional<std::string> keep_aside(const std::string& path, std::string_view tag,
                                      std::string* error = nullptr);

}  // namespace ardyx::platform
