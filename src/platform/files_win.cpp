// Whole files on Windows: every path crosses as UTF-16, every read is binary (a raw handle,
// no text-mode translation), and replacement is a rename over a flushed temporary.
#include <atomic>
#include <cstdint>

#include "platform/files.h"
#include "platform/win32_text.h"
#include "platform/windows_only.h"

namespace ardyx::platform {
namespace {

using win32::Handle;

void set_error(std::string* error, DWORD code) {
  if (error) *error = win32::error_text(code);
}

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

bool read_all(HANDLE h, std::string& data) {
  data.clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    data.append(buffer, got);
  }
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

bool read_file(const std::string& path, std::string& data, std::string* error) {
  std::wstring wide = win32::widen(path);
  Handle h = open_for_reading(wide);
  if (!h) {
    DWORD err = ::GetLastError();
    // Opening a directory as a file is refused as "access denied"; say what it really is.
    if (is_directory(wide)) {
      if (error) *error = "Is a directory";
    } else {
      set_error(error, err);
    }
    return false;
  }
  if (!read_all(h.get(), data)) {
    set_error(error, ::GetLastError());
    return false;
  }
  return true;
}

bool write_file_atomic(const std::string& path, std::string_view bytes, std::string* error,
                       bool no_replace) {
  std::wstring target = win32::widen(path);
  std::wstring temp;
  DWORD err = 0;
  Handle h = create_temporary(target, temp, &err);
  if (!h) {
    set_error(error, err);
    return false;
  }
  bool ok = write_all(h.get(), bytes) && ::FlushFileBuffers(h.get());
  if (!ok) err = ::GetLastError();
  h.reset();
  if (ok) {
    DWORD flags = MOVEFILE_WRITE_THROUGH | (no_replace ? 0 : MOVEFILE_REPLACE_EXISTING);
    if (!::MoveFileExW(temp.c_str(), target.c_str(), flags)) ok = false, err = ::GetLastError();
  }
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    set_error(error, err);
  }
  return ok;
}

MoveResult move_file(const std::string& from, const std::string& to, std::string* error) {
  std::wstring source = win32::widen(from);
  std::wstring target = win32::widen(to);
  // Without MOVEFILE_REPLACE_EXISTING an existing target is an error, checked by the system at
  // the rename itself, so no other file can slip in between a check and the move.
  if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return MoveResult::kMoved;
  }
  DWORD err = ::GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
    set_error(error, err);
    return MoveResult::kTargetExists;
  }
  if (err != ERROR_NOT_SAME_DEVICE) {
    set_error(error, err);
    return MoveResult::kFailed;
  }

  // Another volume: copy into a new file (CREATE_NEW: never over an existing one), flush it,
  // compare it with the source, and only then remove the source.
  Handle in = open_for_reading(source);
  if (!in) {
    set_error(error, ::GetLastError());
    return MoveResult::kFailed;
  }
  Handle out(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) {
    err = ::GetLastError();
    set_error(error, err);
    return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? MoveResult::kTargetExists
                                                                   : MoveResult::kFailed;
  }
  bool ok = true;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!write_all(out.get(), std::string_view(buffer, got))) {
      ok = false;
      break;
    }
  }
  if (ok) ok = ::FlushFileBuffers(out.get()) != 0;
  if (!ok) err = ::GetLastError();
  if (ok && !same_content(in.get(), out.get())) {
    ok = false;
    err = ERROR_CRC;  // "Data error": the copy does not read back as the source
  }
  out.reset();
  in.reset();
  if (!ok) {
    ::DeleteFileW(target.c_str());
    set_error(error, err);
    return MoveResult::kFailed;
  }
  if (!::DeleteFileW(source.c_str())) {
    set_error(error, ::GetLastError());
    return MoveResult::kSourceKept;
  }
  return MoveResult::kMoved;
}

}  // namespace ardyx::platform
