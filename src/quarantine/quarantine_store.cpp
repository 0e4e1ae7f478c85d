#include "quarantine/quarantine_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/diag.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ardyx {
namespace {

using Json = nlohmann::ordered_json;

// How many names a quarantine tries (the plain one, then _2, _3, ...) before it gives up.
constexpr int kMaxNameAttempts = 1000;
constexpr size_t kCopyChunk = 256 * 1024;
// Prefix of the temporary file a move across file systems writes in the target directory. It does
// not end in the stored suffix, so a listing never shows it.
constexpr char kMoveTempName[] = ".ardyx-move-XXXXXX";

// A path as a JSON string literal: quoted, control characters escaped and bytes that are not
// UTF-8 replaced, so that a diagnostic stays one readable line whatever the file is called.
std::string shown(const std::string& path) {
  return Json(path).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string sys_error(int err, const std::string& path) {
  return std::string(std::strerror(err)) + ": " + shown(path);
}

std::string sys_error(int err, const std::string& from, const std::string& to) {
  return std::string(std::strerror(err)) + ": " + shown(from) + " -> " + shown(to);
}

// Uses the JSON writer's own check, so that a text is called valid exactly when it can be
// written without replacement.
bool valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// The text with U+FFFD in place of every byte sequence that is not UTF-8.
std::string readable_utf8(const std::string& text) {
  return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 0xf]);
  }
  return hex;
}

bool from_hex(const std::string& hex, std::string* bytes) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return false;
  bytes->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// The first `count` characters of a UTF-8 text, counted by lead bytes so that a character is
// never cut in two.
std::string utf8_prefix(const std::string& text, size_t count) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == count) {
      return text.substr(0, i);
    }
  }
  return text;
}

// A stored file's name, never a path: anything that could reach outside the quarantine
// directory is refused.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name.find("..") == std::string::npos &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::string local_time_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  size_t n = std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return std::string(buf, n);
}

std::string sidecar_text(const ThreatInfo& threat, const std::string& time_stamp) {
  const bool raw = !valid_utf8(threat.path);
  Json info;
  info["original_path"] = raw ? readable_utf8(threat.path) : threat.path;
  info["md5"] = threat.md5;
  info["threat_type"] = threat.threat_type;
  info["severity"] = threat.severity;
  info["quarantine_time"] = time_stamp;
  if (raw) info[ORIGINAL_PATH_BYTES_KEY] = to_hex(threat.path);
  return info.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Whether a directory entry is there at all. A stored symbolic link counts even where its target
// cannot be reached from the quarantine directory (a relative link).
bool entry_exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The directory part of a path for placing a temporary file beside it.
std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A whole file; on failure the error names the path.
bool read_file(const std::string& path, std::string* content, std::string* error) {
  if (platform::read_file(path, *content, error)) return true;
  *error += ": " + shown(path);
  return false;
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// pread until `size` bytes or the end of the file; the number read, or -1.
ssize_t pread_full(int fd, char* buf, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf + got, size - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// Whether both descriptors hold the same `size` bytes and nothing after them.
bool same_content(int a, int b, off_t size) {
  std::string buf_a(kCopyChunk, '\0'), buf_b(kCopyChunk, '\0');
  for (off_t offset = 0;;) {
    ssize_t na = pread_full(a, buf_a.data(), kCopyChunk, offset);
    ssize_t nb = pread_full(b, buf_b.data(), kCopyChunk, offset);
    if (na < 0 || nb < 0 || na != nb) return false;
    if (na == 0) return offset == size;
    if (std::memcmp(buf_a.data(), buf_b.data(), static_cast<size_t>(na)) != 0) return false;
    offset += na;
  }
}

// Flushes a directory's entries; some file systems cannot, and the data itself is already on
// disk, so a failure here is not one of the move.
void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// rename that fails with EEXIST instead of replacing `to`. Where the file system lacks
// RENAME_NOREPLACE, a hard link refuses an existing target just as atomically.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

struct MoveResult {
  int code = 0;      // 0 on success, else the errno of the step that failed
  std::string text;  // what failed, for the diagnostic line
};

// A symbolic link moves as a link, as a rename would have moved it. symlink() refuses an
// existing target, so nothing is replaced.
MoveResult move_symlink(const std::string& from, const std::string& to) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
  if (n < 0) return {errno, sys_error(errno, from)};
  target.resize(static_cast<size_t>(n));
  if (::symlink(target.c_str(), to.c_str()) != 0) return {errno, sys_error(errno, from, to)};
  if (::unlink(from.c_str()) != 0) {
    int err = errno;
    ::unlink(to.c_str());
    return {err, sys_error(err, from)};
  }
  return {};
}

// A move across file systems. The copy goes to a temporary file beside `to`, is flushed to disk
// and compared with the source before it takes the name `to`; only then is the source removed.
// Any failure removes what was written and leaves the source in place, so the file is always
// whole in at least one place.
MoveResult copy_then_remove(const std::string& from, const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return {errno, sys_error(errno, from)};
  if (S_ISLNK(st.st_mode)) return move_symlink(from, to);
  if (!S_ISREG(st.st_mode)) return {EINVAL, "不是普通文件: " + shown(from)};

  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return {errno, sys_error(errno, from)};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return {EINVAL, "不是普通文件: " + shown(from)};
  }

  const std::string dir = dir_of(to);
  std::string temp = platform::join(dir, kMoveTempName);
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return {err, sys_error(err, dir)};
  }
  auto abandon = [&](MoveResult result) {
    ::close(in);
    if (out >= 0) ::close(out);
    ::unlink(temp.c_str());
    return result;
  };

  std::string buf(kCopyChunk, '\0');
  off_t copied = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon({errno, sys_error(errno, from)});
    if (n == 0) break;
    if (!write_all(out, buf.data(), static_cast<size_t>(n))) {
      return abandon({errno, sys_error(errno, to)});
    }
    copied += n;
  }
  // Mode and times as the source had them, so that a restored file is the file it was.
  (void)::fchmod(out, st.st_mode & 07777);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  (void)::futimens(out, times);
  if (::fsync(out) != 0) return abandon({errno, sys_error(errno, to)});
  if (copied != st.st_size || !same_content(in, out, copied)) {
    return abandon({EIO, "复制校验失败: " + shown(from) + " -> " + shown(to)});
  }
  int rc = ::close(out);
  out = -1;
  if (rc != 0) return abandon({errno, sys_error(errno, to)});
  if (int err = rename_no_replace(temp, to); err != 0) {
    return abandon({err, sys_error(err, from, to)});
  }
  sync_dir(dir);
  ::close(in);
  if (::unlink(from.c_str()) != 0) {
    // The source stays; take the copy back out so that the move has simply not happened.
    int err = errno;
    ::unlink(to.c_str());
    return {err, sys_error(err, from)};
  }
  return {};
}

// Moves a file to `to`, never replacing what is there: a rename on one file system, a checked
// copy and removal across file systems.
MoveResult move_no_replace(const std::string& from, const std::string& to) {
  int err = rename_no_replace(from, to);
  if (err == 0) return {};
  if (err == EXDEV) return copy_then_remove(from, to);
  return {err, sys_error(err, from, to)};
}

bool quarantine_failed(const std::string& error) {
  diag::line("隔离失败: " + error);
  return false;
}

bool restore_failed(const std::string& error) {
  diag::line("恢复失败: " + error);
  return false;
}

}  // namespace

bool _quarantine_file_at(const ScanEngine& engine, const ThreatInfo& threat,
                         const std::string& time_stamp) {
  try {
    if (!exists(threat.path)) return false;

    // Names already taken, by a stored file or by a sidecar alone, are skipped: the second
    // quarantine in one second of one digest must leave the first untouched.
    const std::string base = threat.md5.substr(0, 16) + "_" + time_stamp;
    std::string stored;
    MoveResult moved{EEXIST, {}};
    for (int attempt = 1; attempt <= kMaxNameAttempts && moved.code == EEXIST; ++attempt) {
      std::string name = base;
      if (attempt > 1) name += "_" + std::to_string(attempt);
      name += QUARANTINE_SUFFIX;
      stored = platform::join(engine.quarantine_dir, name);
      struct stat st;
      if (::lstat(stored.c_str(), &st) == 0) continue;
      if (errno != ENOENT) return quarantine_failed(sys_error(errno, stored));
      const std::string sidecar = stored + SIDECAR_SUFFIX;
      if (::lstat(sidecar.c_str(), &st) == 0) continue;
      if (errno != ENOENT) return quarantine_failed(sys_error(errno, sidecar));
      moved = move_no_replace(threat.path, stored);
    }
    if (moved.code == EEXIST && moved.text.empty()) {
      return quarantine_failed("隔离目录中同名文件过多: " + shown(base + QUARANTINE_SUFFIX));
    }
    if (moved.code != 0) return quarantine_failed(moved.text);

    const std::string sidecar = stored + SIDECAR_SUFFIX;
    std::string error;
    if (!platform::write_file_atomic(sidecar, sidecar_text(threat, time_stamp), &error,
                                     /*no_replace=*/true)) {
      return quarantine_failed(error + ": " + shown(sidecar));
    }
    return true;
  } catch (const std::exception& e) {
    return quarantine_failed(e.what());
  }
}

bool quarantine_file(const ScanEngine& engine, const ThreatInfo& threat) {
  try {
    return _quarantine_file_at(engine, threat, local_time_stamp());
  } catch (const std::exception& e) {
    return quarantine_failed(e.what());
  }
}

bool restore_quarantined(const ScanEngine& engine, const std::string& filename) {
  try {
    if (!is_plain_name(filename)) return restore_failed("不是隔离文件名: " + shown(filename));
    const std::string stored = platform::join(engine.quarantine_dir, filename);
    const std::string sidecar = stored + SIDECAR_SUFFIX;
    if (!entry_exists(stored) || !exists(sidecar)) return false;

    std::string text, error;
    if (!read_file(sidecar, &text, &error)) return restore_failed(error);
    const Json info = Json::parse(text);
    if (!info.is_object()) return restore_failed("隔离记录不是 JSON 对象: " + shown(sidecar));

    std::string original;
    if (auto bytes = info.find(ORIGINAL_PATH_BYTES_KEY); bytes != info.end()) {
      if (!bytes->is_string() || !from_hex(bytes->get<std::string>(), &original)) {
        return restore_failed("隔离记录的 " + std::string(ORIGINAL_PATH_BYTES_KEY) +
                              " 无效: " + shown(sidecar));
      }
    } else if (auto path = info.find("original_path"); path != info.end() && !path->is_null()) {
      if (!path->is_string()) return restore_failed("隔离记录的 original_path 不是文本");
      original = path->get<std::string>();
    }
    if (original.empty()) return false;
    // A NUL would cut the path short at the system call and put the file somewhere else.
    if (original.find('\0') != std::string::npos) {
      return restore_failed("原路径含有空字符: " + shown(original));
    }

    const size_t slash = original.rfind('/');
    if (slash == std::string::npos) return restore_failed("原路径没有目录部分: " + shown(original));
    const std::string parent = slash == 0 ? "/" : original.substr(0, slash);
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return restore_failed(ec.message() + ": " + shown(parent));

    MoveResult moved = move_no_replace(stored, original);
    if (moved.code != 0) return restore_failed(moved.text);
    if (::unlink(sidecar.c_str()) != 0) return restore_failed(sys_error(errno, sidecar));
    return true;
  } catch (const std::exception& e) {
    return restore_failed(e.what());
  }
}

bool delete_quarantined(const ScanEngine& engine, const std::string& filename) {
  try {
    if (!is_plain_name(filename)) return false;
    const std::string stored = platform::join(engine.quarantine_dir, filename);
    const std::string sidecar = stored + SIDECAR_SUFFIX;
    if (::unlink(stored.c_str()) != 0 && errno != ENOENT) return false;
    if (::unlink(sidecar.c_str()) != 0 && errno != ENOENT) return false;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<nlohmann::ordered_json> get_quarantine_list(const ScanEngine& engine) {
  std::vector<Json> records;
  try {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(engine.quarantine_dir, ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.ends_with(QUARANTINE_SUFFIX)) continue;
      const std::string sidecar = platform::join(engine.quarantine_dir, name + SIDECAR_SUFFIX);
      if (!exists(sidecar)) {
        Json record;
        record["original_path"] = "未知";
        record["md5"] = utf8_prefix(name, 32);
        record["threat_type"] = "未知";
        record["quarantine_time"] = "未知";
        record["quarantine_filename"] = name;
        records.push_back(std::move(record));
        continue;
      }
      std::string text, error;
      if (!read_file(sidecar, &text, &error)) break;
      Json record = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      if (!record.is_object()) break;
      record.erase("quarantine_filename");
      record["quarantine_filename"] = name;
      records.push_back(std::move(record));
    }
  } catch (const std::exception&) {
    // A failure shortens the list; what was gathered is still handed out.
  }
  return records;
}

}  // namespace ardyx
