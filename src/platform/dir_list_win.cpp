// Directory listing and file metadata on Windows: FindFirstFileExW lists a directory with each
// entry's kind, and the status comes from the file's own handle (volume serial and file index as
// device and inode). Windows has no kernel pseudo file systems to keep a walk out of.
#include "platform/win32_text.h"

#include <cstdint>
#include <limits>

#include "platform/dir_list.h"
#include "platform/win_status.h"

namespace ardyx::platform {
namespace {

// The long form of `name` in the directory whose long form is `dir`; names from a listing are
// plain names, so nothing in them needs the tidying of win32::long_path.
std::wstring child(const std::wstring& dir, const std::string& name) {
  std::wstring path = dir;
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  return path + win32::widen(name);
}

EntryType type_from_find(const WIN32_FIND_DATAW& data) {
  // For a reparse point the find data carries its tag in dwReserved0.
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      win32::is_link_tag(data.dwReserved0))
    return EntryType::kSymlink;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::kDirectory;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryType::kOther;
  return EntryType::kRegular;
}

}  // namespace

struct DirReader::Impl {
  std::wstring path;
  // Held open so that the directory listed is the one whose entries' status is asked, until the
  // reader goes: without FILE_SHARE_DELETE it cannot be renamed or removed meanwhile.
  win32::Handle dir;
  FileError error = FileError::kNone;
};

// Windows opens the directory a link leads to either way; a link among the entries is told by
// the listing's own kind (kSymlink), which a walk does not enter.
DirReader::DirReader(const std::string& dir, bool) : impl_(std::make_unique<Impl>()) {
  impl_->path = win32::absolute_long_path(dir);
  impl_->dir.reset(::CreateFileW(impl_->path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!impl_->dir) {
    impl_->error = win32::file_error_from(::GetLastError());
    return;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(impl_->dir.get(), &info)) {
    impl_->error = win32::file_error_from(::GetLastError());
    impl_->dir.reset();
  } else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    impl_->error = FileError::kNotFound;  // no directory of that name (any more)
    impl_->dir.reset();
  }
}

DirReader::~DirReader() = default;

bool DirReader::is_open() const { return static_cast<bool>(impl_->dir); }

FileError DirReader::error() const { return impl_->error; }

bool DirReader::read_all(std::vector<DirEntry>& entries) {
  entries.clear();
  if (!impl_->dir) return false;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileExW(child(impl_->path, "*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return true;  // nothing in it, not even "."
    impl_->error = win32::file_error_from(err);
    return false;
  }
  bool ok = true;
  do {
    const std::wstring_view name(data.cFileName);
    if (name == L"." || name == L"..") continue;
    entries.push_back({win32::narrow(name), type_from_find(data)});
  } while (::FindNextFileW(find, &data));
  const DWORD err = ::GetLastError();
  if (err != ERROR_NO_MORE_FILES) {
    ok = false;
    impl_->error = win32::file_error_from(err);
  }
  ::FindClose(find);
  if (!ok) entries.clear();
  return ok;
}

std::optional<FileStatus> DirReader::status(const std::string& name, bool follow_links,
                                            FileError* error) const {
  if (!impl_->dir) {
    if (error) *error = FileError::kNotFound;
    return std::nullopt;
  }
  DWORD err = 0;
  auto st = win32::status_of(child(impl_->path, name), follow_links, &err);
  if (error) *error = st ? FileError::kNone : win32::file_error_from(err);
  return st;
}

// Drives are roots of their own here: nothing is mounted inside a pseudo file system.
std::vector<std::string> mounts_inside_pseudo_fs() { return {}; }

PseudoFsFilter::PseudoFsFilter() = default;

bool PseudoFsFilter::excludes(const std::string&, const FileStatus& st,
                              std::uint64_t parent_device) const {
  if (st.device == parent_device) return false;
  for (std::uint64_t device : devices_) {
    if (device == st.device) return true;
  }
  return false;
}

}  // namespace ardyx::platform
