// Where things are on Windows. Paths are UTF-8 inside the program and UTF-16 at each call.
#include "platform/win32_text.h"
// windows.h first: the shell and security headers need its types.
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <memory>
#include <thread>

#include "platform/paths.h"
#include "platform/windows_only.h"

namespace ardyx::platform {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_root(const std::wstring& path) {
  return path.size() == 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// The running module's path, grown until it fits, in its ordinary form.
std::optional<std::wstring> module_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      // A program started by its long form is named so.
      return win32::widen(win32::ordinary_path(buffer));
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// `sid` as text ("S-1-5-..."), or empty when there is none or it cannot be converted.
std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (sid == nullptr || !::ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

// The owner's SID as text from a security descriptor the system allocated, which it frees.
std::wstring take_owner_sid(DWORD status, PSID owner, PSECURITY_DESCRIPTOR descriptor) {
  if (status != ERROR_SUCCESS) return {};
  std::wstring sid = sid_text(owner);
  ::LocalFree(descriptor);
  return sid;
}

// The SID of the owner of `path` as text, or empty when it cannot be read.
std::wstring owner_sid(const std::wstring& path) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor);
  return take_owner_sid(status, owner, descriptor);
}

// Creates one directory that only the current user (and the system) may use.
bool create_private_directory(const std::wstring& path, const std::wstring& user_sid) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected DACL: nothing inherited from the parent; full control for the user and SYSTEM,
  // handed down to what is created inside.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + user_sid + L")(A;OICI;FA;;;SY)";
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!user_sid.empty() && ::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                               sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    attributes.lpSecurityDescriptor = descriptor;
  }
  BOOL ok = ::CreateDirectoryW(path.c_str(), &attributes);
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return ok != 0;
}

}  // namespace

std::wstring current_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  win32::Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return {};
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid);
}

std::wstring owner_sid_of(void* handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status =
      ::GetSecurityInfo(static_cast<HANDLE>(handle), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                        &owner, nullptr, nullptr, nullptr, &descriptor);
  return take_owner_sid(status, owner, descriptor);
}

std::string temp_dir() {
  // TMP and TEMP may name a folder of any length; the answer's size is asked first.
  std::wstring path(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(path.size()), path.data());
    if (n == 0) return "C:\\Windows\\Temp";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.assign(std::size_t{n} + 1, L'\0');
  }
  path = win32::widen(win32::ordinary_path(path));
  // Without the trailing separator, as the other directory texts of this layer are; a drive's
  // root keeps its own.
  if (path.size() > 1 && is_separator(static_cast<char>(path.back())) && !is_drive_root(path))
    path.pop_back();
  return win32::narrow(path);
}

std::optional<std::string> executable_dir() {
  auto path = module_path();
  if (!path) return std::nullopt;
  auto slash = path->find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  path->resize(slash);
  if (path->size() == 2 && (*path)[1] == L':') path->push_back(L'\\');
  return win32::narrow(*path);
}

std::optional<std::string> env(const char* name) {
  std::wstring wide = win32::widen(name);
  ::SetLastError(ERROR_SUCCESS);
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  value.resize(n);
  return win32::narrow(value);
}

std::string join(const std::string& dir, const std::string& name) {
  // Absolute: a leading separator (a root or a UNC path) or a drive letter ("C:...").
  bool absolute = (!name.empty() && is_separator(name.front())) ||
                  (name.size() >= 2 && name[1] == ':' &&
                   ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')));
  if (absolute) return name;
  if (dir.empty()) return name;
  if (is_separator(dir.back())) return dir + name;
  return dir + '\\' + name;
}

bool is_absolute_path(std::string_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  return path.size() >= 3 && path[1] == ':' && is_separator(path[2]) &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

std::string parent_dir(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  // The root of a drive keeps its separator: the parent of C:\x is C:\.
  if (slash == 2 && path[1] == ':') return path.substr(0, 3);
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Error ensure_private_dir(const std::string& path) {
  std::wstring wide = win32::long_path(path);
  std::wstring user = current_user_sid();
  // Parents first; failures show up when the directory itself is checked.
  for (size_t i = 1; i < path.size(); ++i) {
    if (!is_separator(path[i])) continue;
    const std::string part = path.substr(0, i);
    if (part.size() == 2 && part[1] == ':') continue;  // "C:"
    ::CreateDirectoryW(win32::long_path(part).c_str(), nullptr);
  }
  if (!create_private_directory(wide, user)) {
    DWORD err = ::GetLastError();
    if (err != ERROR_ALREADY_EXISTS) return Error::from_win32(err);
  }
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Error::from_win32(::GetLastError());
  // A junction or a symbolic link to a directory is a reparse point.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return Error(ErrorCode::kIsLink);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Error(ErrorCode::kNotDirectory);
  std::wstring owner = owner_sid(wide);
  // Files an administrator creates are owned by the Administrators group; that is the user's
  // own directory all the same.
  if (!owner.empty() && !user.empty() && owner != user && owner != L"S-1-5-32-544") {
    return Error(ErrorCode::kOtherOwner);
  }
  return {};
}

std::optional<std::string> known_folder(KnownFolder folder) {
  const KNOWNFOLDERID* id = &FOLDERID_Desktop;
  switch (folder) {
    case KnownFolder::kDownloads:
      id = &FOLDERID_Downloads;
      break;
    case KnownFolder::kDesktop:
      id = &FOLDERID_Desktop;
      break;
    case KnownFolder::kStartup:
      id = &FOLDERID_Startup;
      break;
    case KnownFolder::kLocalAppData:
      id = &FOLDERID_LocalAppData;
      break;
    case KnownFolder::kProfile:
      id = &FOLDERID_Profile;
      break;
  }
  wchar_t* path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path != nullptr) out = win32::ordinary_path(path);
  ::CoTaskMemFree(path);
  return out;
}

std::vector<std::string> drive_roots() {
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD n = ::GetLogicalDriveStringsW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(n + 1);
  }
  // "C:\\\0D:\\\0\0": one root per NUL-terminated piece, in the system's order.
  std::vector<std::string> roots;
  size_t start = 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] != L'\0') continue;
    if (i > start) roots.push_back(win32::narrow(std::wstring_view(&buffer[start], i - start)));
    start = i + 1;
  }
  if (start < buffer.size())
    roots.push_back(win32::narrow(std::wstring_view(&buffer[start], buffer.size() - start)));
  return roots;
}

std::optional<std::string> home_dir() {
  if (auto profile = env("USERPROFILE"); profile && !profile->empty()) return profile;
  return known_folder(KnownFolder::kProfile);
}

// The shell's Startup folder: %APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup unless it
// was moved.
std::optional<std::string> autostart_dir() {
  if (auto startup = known_folder(KnownFolder::kStartup)) return startup;
  auto appdata = env("APPDATA");
  if (!appdata || appdata->empty()) return std::nullopt;
  return join(*appdata, "Microsoft\\Windows\\Start Menu\\Programs\\Startup");
}

std::optional<std::string> downloads_dir() { return known_folder(KnownFolder::kDownloads); }
std::optional<std::string> desktop_dir() { return known_folder(KnownFolder::kDesktop); }

// The local (not roaming) application data folder: LOCALAPPDATA when it names an absolute path
// (as the system sets it), else the shell's known folder. The program keeps its own folder in it.
std::optional<std::string> data_dir() {
  auto local = env("LOCALAPPDATA");
  if (local && is_absolute_path(*local)) return local;
  return known_folder(KnownFolder::kLocalAppData);
}

std::optional<std::string> state_dir() {
  const std::optional<std::string> data = data_dir();
  if (!data) return std::nullopt;
  return join(*data, "Ardyx");
}

}  // namespace ardyx::platform
