// Whole files on Windows: every path crosses as UTF-16, every read is binary (a raw handle,
// no text-mode translation), and replacement is a rename over a flushed temporary.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/dir_list.h"
#include "platform/files.h"
#include "platform/files_internal.h"
#include "platform/paths.h"
#include "platform/win32_text.h"
#include "platform/win_status.h"
#include "platform/windows_only.h"

namespace ardyx::platform {
namespace {

using win32::Handle;

void set_error(Error* error, DWORD code) { platform::set_error(error, Error::from_win32(code)); }

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD piece = bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!::WriteFile(h, bytes.data(), piece, &written, nullptr)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool is_directory(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Handle open_for_reading(const std::wstring& path) {
  // Others may keep writing or even delete the file while we read it, as on Linux.
  return Handle(::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

// A new, empty file beside `path` that no one else has: `path` + "." + a unique suffix.
Handle create_temporary(const std::wstring& path, std::wstring& temp, DWORD* err) {
  static std::atomic<std::uint32_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t unique = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                           ::GetTickCount64() ^ (counter.fetch_add(1) * 0x9E3779B9u);
    wchar_t suffix[20];
    ::wsprintfW(suffix, L".%06x", static_cast<unsigned>(unique & 0xFFFFFF));
    temp = path + suffix;
    HANDLE h = ::CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) return Handle(h);
    *err = ::GetLastError();
    if (*err != ERROR_FILE_EXISTS && *err != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

bool same_content(HANDLE a, HANDLE b) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(a, zero, nullptr, FILE_BEGIN) ||
      !::SetFilePointerEx(b, zero, nullptr, FILE_BEGIN))
    return false;
  static constexpr DWORD kChunk = 65536;
  std::string x(kChunk, '\0');
  std::string y(kChunk, '\0');
  for (;;) {
    DWORD nx = 0;
    DWORD ny = 0;
    if (!::ReadFile(a, x.data(), kChunk, &nx, nullptr) ||
        !::ReadFile(b, y.data(), kChunk, &ny, nullptr))
      return false;
    if (nx != ny || x.compare(0, nx, y, 0, ny) != 0) return false;
    if (nx == 0) return true;
  }
}

}  // namespace

namespace {

HANDLE input_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

}  // namespace

std::optional<InputFile> InputFile::open(const std::string& path, Error* error) {
  std::wstring wide = win32::long_path(path);
  // Opening never waits on Windows; what was opened is checked to be a file on a disk.
  Handle h = open_for_reading(wide);
  if (!h) {
    const DWORD err = ::GetLastError();
    if (is_directory(wide)) {
      platform::set_error(error, is_a_directory());
    } else {
      set_error(error, err);
    }
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) {
    set_error(error, ::GetLastError());
    return std::nullopt;
  }
  if (::GetFileType(h.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    platform::set_error(error, not_regular_file());
    return std::nullopt;
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // A kernel handle's value fits in 32 bits (the system keeps them so for 32-bit processes).
  return InputFile(static_cast<int>(reinterpret_cast<std::intptr_t>(h.release())), size);
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::CloseHandle(input_handle(fd_));
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::CloseHandle(input_handle(fd_));
}

std::optional<std::size_t> InputFile::read(char* buffer, std::size_t n, Error* error) {
  const DWORD piece = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!::ReadFile(input_handle(fd_), buffer, piece, &got, nullptr)) {
    set_error(error, ::GetLastError());
    return std::nullopt;
  }
  return got;
}

bool write_atomic(const std::string& path, const std::function<bool(const PieceWriter&)>& produce,
                  Error* error, bool no_replace) {
  std::wstring target = win32::long_path(path);
  std::wstring temp;
  DWORD err = 0;
  Handle h = create_temporary(target, temp, &err);
  if (!h) {
    set_error(error, err);
    return false;
  }
  bool written = true;
  const PieceWriter write = [&](std::string_view bytes) {
    if (written && !write_all(h.get(), bytes)) {
      written = false;
      err = ::GetLastError();
    }
    return written;
  };
  bool ok = produce(write) && written;
  if (ok && !::FlushFileBuffers(h.get())) ok = false, err = ::GetLastError();
  if (!ok && err == 0) err = ERROR_WRITE_FAULT;  // the content was not all given
  h.reset();
  if (ok) {
    DWORD flags = MOVEFILE_WRITE_THROUGH | (no_replace ? 0 : MOVEFILE_REPLACE_EXISTING);
    // A file that someone has open without delete sharing (a reader, an indexer, a scanner)
    // cannot be replaced until they close it; such opens are short, so the rename is tried
    // again for about a second before the write is given up.
    for (int attempt = 0;; ++attempt) {
      if (::MoveFileExW(temp.c_str(), target.c_str(), flags)) break;
      err = ::GetLastError();
      if ((err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION) || attempt == 100) {
        ok = false;
        break;
      }
      ::Sleep(10);
    }
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    set_error(error, err);
  }
  return ok;
}

}  // namespace ardyx::platform

// Moving files without loss. Windows has no numeric owners: FileStatus::uid is 0 for every file
// and current_user() is 0, so a file counts as the user's own; the directories a restore goes
// through are checked by their owner's security identifier instead. The permission bits map to
// the read-only attribute (no write bit: read-only).
namespace ardyx::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Administrators, SYSTEM: the Windows counterparts of root for an owner check.
bool is_system_owner(const std::wstring& sid) {
  return sid == L"S-1-5-32-544" || sid == L"S-1-5-18";
}

std::wstring in_dir(const DirHandle& dir, const std::string& name) {
  return win32::long_path(join(dir.path(), name));
}

HANDLE dir_handle(const DirHandle& dir) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(dir.fd()));
}

// Opens a directory itself (never what a junction or link in its place points to) and keeps it
// from being renamed or removed while the handle is open: no FILE_SHARE_DELETE.
Handle open_directory(const std::wstring& path, DWORD* err) {
  Handle h(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    *err = ::GetLastError();
    return h;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h.get(), &info)) {
    *err = ::GetLastError();
    return {};
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *err = ERROR_CANT_RESOLVE_FILENAME;
    return {};
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *err = ERROR_DIRECTORY;
    return {};
  }
  return h;
}

bool copy_content(HANDLE in, HANDLE out) {
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return false;
    if (got == 0) return true;
    if (!write_all(out, std::string_view(buffer.data(), got))) return false;
  }
}

// Sets or clears the read-only attribute after the write bits of `mode`, leaving the others.
bool apply_mode(const std::wstring& path, unsigned mode, DWORD* err) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *err = ::GetLastError();
    return false;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    *err = ERROR_INVALID_PARAMETER;
    return false;
  }
  DWORD wanted = (mode & 0222) ? attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                               : attributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if (wanted != attributes && !::SetFileAttributesW(path.c_str(), wanted)) {
    *err = ::GetLastError();
    return false;
  }
  return true;
}

// DeleteFileW, also for a read-only file; true when nothing is there.
bool delete_file(const std::wstring& path, DWORD* err) {
  if (::DeleteFileW(path.c_str())) return true;
  *err = ::GetLastError();
  if (*err == ERROR_FILE_NOT_FOUND || *err == ERROR_PATH_NOT_FOUND) return true;
  if (*err == ERROR_ACCESS_DENIED) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      if (::DeleteFileW(path.c_str())) return true;
      *err = ::GetLastError();
      ::SetFileAttributesW(path.c_str(), attributes);
    }
  }
  return false;
}

bool is_exists_error(DWORD err) { return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS; }

}  // namespace

std::optional<FileStatus> file_status(const std::string& path, bool follow_links,
                                      FileError* error) {
  DWORD err = 0;
  auto st = win32::status_of(win32::long_path(path), follow_links, &err);
  if (error) *error = st ? FileError::kNone : win32::file_error_from(err);
  return st;
}

bool path_exists(const std::string& path) { return file_status(path, true).has_value(); }

std::optional<FileStatus> file_status(const std::string& path, bool follow, Error* error) {
  DWORD err = 0;
  auto st = win32::status_of(win32::long_path(path), follow, &err);
  if (st) {
    if (error) error->clear();
    return st;
  }
  if (win32::file_error_from(err) == FileError::kNotFound) {
    platform::set_error(error, Error(ErrorCode::kAbsent));
  } else {
    set_error(error, err);
  }
  return std::nullopt;
}

namespace {

// The final path of the open file `h` on the drive that `path` starts on, from the file's own
// path on its volume: where GetFinalPathNameByHandleW cannot answer at this length (wine keeps
// the answer in a buffer of MAX_PATH characters of its own). Given only when that path opens
// the very same file, so a drive that maps a folder rather than a volume's root answers nothing.
std::optional<std::wstring> final_path_on_drive(HANDLE h, const std::string& path) {
  const std::wstring full = win32::absolute_long_path(path);
  // "\\?\X:\...": the drive's own paths only; a network path's name is the server's.
  if (full.size() < 7 || full.compare(0, 4, L"\\\\?\\") != 0 || full[5] != L':') {
    return std::nullopt;
  }
  std::vector<unsigned char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!::GetFileInformationByHandleEx(h, FileNameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return std::nullopt;
  }
  const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  if (name.empty() || name.front() != L'\\') return std::nullopt;
  std::wstring candidate = full.substr(0, 6);
  candidate += name;
  Handle again(::CreateFileW(candidate.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  if (!again || !::GetFileInformationByHandle(h, &a) ||
      !::GetFileInformationByHandle(again.get(), &b) ||
      a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
      a.nFileIndexLow != b.nFileIndexLow) {
    return std::nullopt;
  }
  return candidate;
}

}  // namespace

std::optional<std::string> real_path(const std::string& path, Error* error) {
  Handle h(::CreateFileW(win32::long_path(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) {
    set_error(error, ::GetLastError());
    return std::nullopt;
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_MORE_DATA || err == ERROR_INSUFFICIENT_BUFFER ||
          err == ERROR_FILENAME_EXCED_RANGE) {
        if (std::optional<std::wstring> found = final_path_on_drive(h.get(), path)) {
          return win32::ordinary_path(*found);
        }
      }
      set_error(error, err);
      return std::nullopt;
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    // Too small: the answer is the size needed, its terminating NUL included.
    buffer.assign(std::size_t{n} + 1, L'\0');
  }
  // The system answers in its long form: "\\?\C:\..." or "\\?\UNC\server\share\...".
  return win32::ordinary_path(buffer);
}

unsigned current_user() { return 0; }

bool set_mode(const std::string& path, unsigned mode, Error* error) {
  DWORD err = 0;
  if (apply_mode(win32::long_path(path), mode, &err)) return true;
  set_error(error, err);
  return false;
}

bool remove_file(const std::string& path, Error* error) {
  DWORD err = 0;
  if (delete_file(win32::long_path(path), &err)) return true;
  set_error(error, err);
  return false;
}

bool sync_dir(const std::string& dir) {
  // Renames and removals here are made with MOVEFILE_WRITE_THROUGH or reach the disk with the
  // file's own flush; a directory handle flushes where the file system allows it.
  Handle h(::CreateFileW(win32::long_path(dir).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (h) return ::FlushFileBuffers(h.get()) != 0 || ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD attributes = ::GetFileAttributesW(win32::long_path(dir).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DirHandle::DirHandle(DirHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DirHandle& DirHandle::operator=(DirHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::CloseHandle(dir_handle(*this));
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirHandle::~DirHandle() {
  if (fd_ >= 0) ::CloseHandle(dir_handle(*this));
}

namespace {

// A kernel handle's value fits in 32 bits (the system keeps them so for 32-bit processes).
DirHandle wrap(Handle h, std::string path) {
  return DirHandle(static_cast<int>(reinterpret_cast<std::intptr_t>(h.release())), std::move(path));
}

}  // namespace

DirHandle open_dir(const std::string& path, Error* error) {
  DWORD err = 0;
  Handle h = open_directory(win32::long_path(path), &err);
  if (!h) {
    set_error(error, err);
    return {};
  }
  return wrap(std::move(h), path);
}

namespace {

// The next component of `path` from `pos` (either separator), passing over empty and "."
// ones; false at the end.
bool next_component(const std::string& path, size_t& pos, std::string& part) {
  while (pos <= path.size()) {
    size_t end = path.find_first_of("\\/", pos);
    if (end == std::string::npos) end = path.size();
    part = path.substr(pos, end - pos);
    pos = end + 1;
    if (!part.empty() && part != ".") return true;
  }
  return false;
}

}  // namespace

DirHandle open_restore_dir(const std::string& path, Error* error) {
  // "X:\..." only: a drive-relative or UNC path is not a place a file is put back to.
  const bool absolute = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
                        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!absolute) {
    platform::set_error(error, Error(ErrorCode::kNotAbsolute));
    return {};
  }
  std::string walked = path.substr(0, 2) + "\\";
  DWORD err = 0;
  Handle current = open_directory(win32::long_path(walked), &err);
  if (!current) {
    platform::set_error(error, Error::from_win32(err, walked));
    return {};
  }
  size_t pos = 3;
  std::string part;
  while (next_component(path, pos, part)) {
    if (part == "..") {
      platform::set_error(error, Error(ErrorCode::kDotDot));
      return {};
    }
    if (walked.back() != '\\') walked += '\\';
    walked += part;
    const std::wstring wide = win32::long_path(walked);
    // The parent stays open (and so in its place) until its child is open.
    Handle next = open_directory(wide, &err);
    if (!next && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) {
      if (!::CreateDirectoryW(wide.c_str(), nullptr) && !is_exists_error(::GetLastError())) {
        platform::set_error(error, Error::from_win32(::GetLastError(), walked));
        return {};
      }
      next = open_directory(wide, &err);
    }
    if (!next) {
      platform::set_error(error, err == ERROR_CANT_RESOLVE_FILENAME
                                     ? Error(ErrorCode::kLinkOnWay, walked)
                                     : Error::from_win32(err, walked));
      return {};
    }
    current = std::move(next);
  }
  const std::wstring owner = owner_sid_of(current.get());
  const std::wstring me = current_user_sid();
  if (!owner.empty() && !me.empty() && owner != me && !is_system_owner(owner)) {
    platform::set_error(error, Error(ErrorCode::kOtherOwner, walked));
    return {};
  }
  return wrap(std::move(current), walked);
}

bool same_content_at(const DirHandle& a_dir, const std::string& a, const DirHandle& b_dir,
                     const std::string& b) {
  const std::wstring wa = in_dir(a_dir, a);
  const std::wstring wb = in_dir(b_dir, b);
  DWORD err = 0;
  auto sa = win32::status_of(wa, false, &err);
  auto sb = win32::status_of(wb, false, &err);
  if (!sa || !sb || sa->type != EntryType::kRegular || sb->type != EntryType::kRegular ||
      sa->size != sb->size)
    return false;
  Handle ha = open_for_reading(wa);
  Handle hb = open_for_reading(wb);
  return ha && hb && same_content(ha.get(), hb.get());
}

namespace {

// The folder of an absolute path walked from its root ("X:\" or "\\server\share\"), each
// folder opened itself, never through a junction or link in its place.
DirHandle walk_dirs(const std::string& path, Error* error, bool* missing) {
  *missing = false;
  size_t pos = 0;
  std::string walked;
  if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) {
    walked = path.substr(0, 2) + "\\";
    pos = 3;
  } else if (path.size() > 2 && (path[0] == '\\' || path[0] == '/') &&
             (path[1] == '\\' || path[1] == '/')) {
    // \\server\share\ is the root of a network path.
    size_t server = path.find_first_of("\\/", 2);
    size_t share = server == std::string::npos ? server : path.find_first_of("\\/", server + 1);
    if (share == std::string::npos) share = path.size();
    walked = path.substr(0, share) + "\\";
    pos = share + 1;
  } else {
    platform::set_error(error, Error(ErrorCode::kNotAbsolute));
    return {};
  }
  DWORD err = 0;
  Handle current = open_directory(win32::long_path(walked), &err);
  std::string part;
  while (current && next_component(path, pos, part)) {
    if (part == "..") {
      platform::set_error(error, Error(ErrorCode::kDotDot));
      return {};
    }
    if (walked.back() != '\\') walked += '\\';
    walked += part;
    current = open_directory(win32::long_path(walked), &err);
  }
  if (!current) {
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
      *missing = true;
      platform::set_error(error, Error(ErrorCode::kAbsent));
    } else {
      platform::set_error(error, err == ERROR_CANT_RESOLVE_FILENAME
                                     ? Error(ErrorCode::kLinkOnWay, walked)
                                     : Error::from_win32(err));
    }
    return {};
  }
  return wrap(std::move(current), walked);
}

// The identity and kind of an entry opened with FILE_FLAG_OPEN_REPARSE_POINT.
std::optional<FileStatus> handle_status(HANDLE h, DWORD* attributes, DWORD* err) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    *err = ::GetLastError();
    return std::nullopt;
  }
  *attributes = info.dwFileAttributes;
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    win32::is_link_tag(win32::reparse_tag(h));
  return win32::status_from(info, ::GetFileType(h), link);
}

// Opens the entry itself (a link in its place is opened as the link) for moving or deleting it,
// and checks that it is the regular file `expected`.
Handle open_expected(const std::wstring& path, const FileId& expected, DWORD access,
                     DWORD* attributes, MoveResult* result, Error* error, bool* absent = nullptr) {
  Handle h(::CreateFileW(
      path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
      nullptr));
  *result = MoveResult::failed;
  if (!h) {
    const DWORD err = ::GetLastError();
    if (absent) *absent = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    set_error(error, err);
    return h;
  }
  DWORD err = 0;
  auto st = handle_status(h.get(), attributes, &err);
  if (!st) {
    set_error(error, err);
    return {};
  }
  if (st->type != EntryType::kRegular) {
    platform::set_error(error, Error(ErrorCode::kNotRegular));
    return {};
  }
  if (FileId{st->device, st->ino} != expected) {
    *result = MoveResult::changed;
    platform::set_error(error, Error(ErrorCode::kChanged));
    return {};
  }
  *result = MoveResult::moved;
  return h;
}

// Marks the open file for deletion at its close; a read-only file loses the attribute first.
bool delete_by_handle(HANDLE h, DWORD attributes, DWORD* err) {
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  FILE_BASIC_INFO basic{};
  if (read_only) {
    basic.FileAttributes = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic)) {
      *err = ::GetLastError();
      return false;
    }
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    return true;
  }
  *err = ::GetLastError();
  if (read_only) {
    basic.FileAttributes = attributes;
    ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
  }
  return false;
}

// Renames the open file to `target`, never replacing a file there.
bool rename_by_handle(HANDLE h, const std::wstring& target, DWORD* err) {
  const size_t bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + bytes + sizeof(wchar_t), 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, target.c_str(), bytes);
  if (::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
    return true;
  }
  *err = ::GetLastError();
  return false;
}

}  // namespace

std::optional<EntryAt> open_entry(const std::string& path, Error* error) {
  const std::string name = base_name(path);
  if (name.empty() || name == "." || name == "..") {
    platform::set_error(error, Error(ErrorCode::kNoName));
    return std::nullopt;
  }
  bool missing = false;
  DirHandle dir = walk_dirs(parent_dir(path), error, &missing);
  if (!dir.valid()) return std::nullopt;
  return EntryAt{std::move(dir), name, path};
}

std::optional<EntryAt> resolve_entry(const std::string& path, Error* error) {
  DWORD err = 0;
  if (!win32::status_of(win32::long_path(path), false, &err) &&
      win32::file_error_from(err) == FileError::kNotFound) {
    platform::set_error(error, Error(ErrorCode::kAbsent));
    return std::nullopt;
  }
  std::optional<std::string> real = real_path(path, error);
  if (!real) return std::nullopt;
  std::optional<EntryAt> entry = open_entry(*real, error);
  if (!entry && error && error->code() == ErrorCode::kAbsent)
    set_error(error, ERROR_FILE_NOT_FOUND);
  return entry;
}

RemoveResult remove_file_at(const EntryAt& entry, const FileId& expected, Error* error) {
  const std::wstring path = in_dir(entry.dir, entry.name);
  DWORD attributes = 0;
  MoveResult opened = MoveResult::failed;
  bool absent = false;
  Handle h = open_expected(path, expected, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           &attributes, &opened, error, &absent);
  if (!h) {
    if (opened == MoveResult::changed) return RemoveResult::changed;
    return absent ? RemoveResult::absent : RemoveResult::failed;
  }
  DWORD err = 0;
  if (!delete_by_handle(h.get(), attributes, &err)) {
    set_error(error, err);
    return RemoveResult::failed;
  }
  return RemoveResult::removed;
}

bool exists_at(const DirHandle& dir, const std::string& name) {
  return ::GetFileAttributesW(in_dir(dir, name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<FileStatus> status_at(const DirHandle& dir, const std::string& name) {
  DWORD err = 0;
  return win32::status_of(in_dir(dir, name), false, &err);
}

bool set_mode_at(const DirHandle& dir, const std::string& name, unsigned mode, Error* error) {
  DWORD err = 0;
  if (apply_mode(in_dir(dir, name), mode, &err)) return true;
  set_error(error, err);
  return false;
}

bool remove_at(const DirHandle& dir, const std::string& name, Error* error) {
  DWORD err = 0;
  if (delete_file(in_dir(dir, name), &err)) return true;
  set_error(error, err);
  return false;
}

MoveResult move_file_at(const EntryAt& from, const FileId& expected, const DirHandle& to,
                        const std::string& name, unsigned mode, bool copy, Error* error) {
  const std::wstring source = in_dir(from.dir, from.name);
  const std::wstring target = in_dir(to, name);
  // Every step acts on this handle, so on the file checked here, whatever the path names later.
  DWORD attributes = 0;
  MoveResult opened = MoveResult::failed;
  Handle in = open_expected(source, expected,
                            DELETE | GENERIC_READ | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                            &attributes, &opened, error);
  if (!in) return opened;
  DWORD err = 0;
  if (!copy) {
    // ReplaceIfExists FALSE: an existing target is refused at the rename itself.
    if (rename_by_handle(in.get(), target, &err)) {
      in.reset();
      apply_mode(target, mode, &err);
      return MoveResult::moved;
    }
    if (is_exists_error(err)) {
      set_error(error, err);
      return MoveResult::target_exists;
    }
    if (err != ERROR_NOT_SAME_DEVICE) {
      set_error(error, err);
      return MoveResult::failed;
    }
  }

  // A copy under a hidden name of its own, given its real name only once it is complete, flushed
  // and read back equal to the source; a kill leaves at most that partial file, found again by
  // its name.
  const std::wstring partial = in_dir(to, partial_copy_name(name));
  delete_file(partial, &err);
  Handle out(::CreateFileW(partial.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!out) {
    set_error(error, ::GetLastError());
    return MoveResult::failed;
  }
  auto abandon = [&](Error why, MoveResult result = MoveResult::failed) {
    out.reset();
    in.reset();
    DWORD ignored = 0;
    delete_file(partial, &ignored);
    platform::set_error(error, std::move(why));
    return result;
  };
  if (!copy_content(in.get(), out.get())) return abandon(Error::from_win32(::GetLastError()));
  FILETIME created, accessed, written;
  if (::GetFileTime(in.get(), &created, &accessed, &written)) {
    ::SetFileTime(out.get(), nullptr, &accessed, &written);
  }
  if (!::FlushFileBuffers(out.get())) return abandon(Error::from_win32(::GetLastError()));
  if (!same_content(in.get(), out.get())) return abandon(Error(ErrorCode::kVerifyFailed));
  out.reset();
  if (!::MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    err = ::GetLastError();
    return abandon(Error::from_win32(err),
                   is_exists_error(err) ? MoveResult::target_exists : MoveResult::failed);
  }
  DWORD target_attributes = ::GetFileAttributesW(target.c_str());
  if (target_attributes != INVALID_FILE_ATTRIBUTES) {
    DWORD shown = target_attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
    ::SetFileAttributesW(target.c_str(), shown == 0 ? FILE_ATTRIBUTE_NORMAL : shown);
  }
  apply_mode(target, mode, &err);
  // The source goes through the handle it was copied from; the system removes it at the close.
  if (!delete_by_handle(in.get(), attributes, &err)) {
    // The source stays; take the copy back out so that the move simply has not happened.
    in.reset();
    DWORD ignored = 0;
    delete_file(target, &ignored);
    set_error(error, err);
    return MoveResult::failed;
  }
  in.reset();
  return MoveResult::moved;
}

MoveResult move_file(const std::string& from, const DirHandle& to, const std::string& name,
                     unsigned mode, bool copy, Error* error) {
  std::optional<EntryAt> entry = open_entry(from, error);
  if (!entry) {
    if (error && error->code() == ErrorCode::kAbsent) set_error(error, ERROR_PATH_NOT_FOUND);
    return MoveResult::failed;
  }
  std::optional<FileId> id = id_at(entry->dir, entry->name);
  if (!id) {
    set_error(error, ERROR_FILE_NOT_FOUND);
    return MoveResult::failed;
  }
  return move_file_at(*entry, *id, to, name, mode, copy, error);
}

bool is_directory(const std::string& path) { return is_directory(win32::long_path(path)); }

std::size_t remove_stale_temp_files(const std::string& path) {
  const std::string prefix = base_name(path) + ".";
  if (prefix.size() == 1) return 0;
  const std::string dir = parent_dir(path);
  DirReader reader(dir);
  std::vector<DirEntry> entries;
  if (!reader.read_all(entries)) return 0;
  std::size_t removed = 0;
  for (const DirEntry& entry : entries) {
    if (!is_temp_name(entry.name, prefix)) continue;
    // Judged by the entry itself: a link is never ours to remove.
    auto st = reader.status(entry.name, false);
    if (!st || st->type != EntryType::kRegular) continue;
    DWORD err = 0;
    if (delete_file(win32::long_path(join(dir, entry.name)), &err)) ++removed;
  }
  return removed;
}

std::optional<std::string> keep_aside(const std::string& path, std::string_view tag, Error* error) {
  const std::string base = path + "." + std::string(tag);
  const std::wstring from = win32::long_path(path);
  for (int n = 1; n < 1000; ++n) {
    const std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused at the rename itself.
    if (::MoveFileExW(from.c_str(), win32::long_path(target).c_str(), MOVEFILE_WRITE_THROUGH)) {
      return target;
    }
    const DWORD err = ::GetLastError();
    if (!is_exists_error(err)) {
      set_error(error, err);
      return std::nullopt;
    }
  }
  set_error(error, ERROR_FILE_EXISTS);
  return std::nullopt;
}

}  // namespace ardyx::platform
