// Starts norvek_antivirus.exe from the Start menu. The program keeps scan_logs.json and
// safe_cache.pkl in its working directory, so the shortcut runs this launcher, which runs the
// program in the user's own application-data folder (%LOCALAPPDATA%\Ardyx, made when missing)
// instead of the installation folder, which users may not write to and which all users share.
// A shortcut's "start in" folder would be fixed when it is written, for the user who installed.
//
// The program is found beside the launcher, so the installation works from any folder. The
// launcher's arguments are files and folders to scan (Explorer's context-menu entry passes the
// chosen item); they are passed on, each made absolute against the folder the launcher was
// started in, since the program runs in another one. The launcher does not wait for it.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <shellapi.h>

#include <string>

namespace {

constexpr const wchar_t* kTitle = L"Ardyx安全卫士";
constexpr const wchar_t* kProgram = L"norvek_antivirus.exe";
constexpr const wchar_t* kFolder = L"Ardyx";

std::wstring system_message(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring message = n && text ? std::wstring(text, n) : L"错误 " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r'))
    message.pop_back();
  return message;
}

// Shows the failure and gives the launcher's exit status.
int fail(const std::wstring& what, DWORD code) {
  const std::wstring text = what + L"\n" + system_message(code);
  MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
  return 1;
}

// The folder that holds this launcher, without a trailing separator.
bool own_folder(std::wstring& folder, DWORD& error) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      error = GetLastError();
      return false;
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);  // truncated: a long path
  }
  const auto slash = path.find_last_of(L"\\/");
  folder = slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
  return true;
}

// %LOCALAPPDATA%\Ardyx, made when missing. The known-folder call gives the user's folder even
// where the environment variable is unset or changed.
bool state_folder(std::wstring& folder, DWORD& error) {
  wchar_t* base = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base);
  if (FAILED(hr)) {
    if (base) CoTaskMemFree(base);
    error = HRESULT_CODE(hr);
    return false;
  }
  folder = std::wstring(base) + L"\\" + kFolder;
  CoTaskMemFree(base);
  if (CreateDirectoryW(folder.c_str(), nullptr)) return true;
  error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) return false;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  error = ERROR_DIRECTORY;  // a file of that name stands in the way
  return false;
}

// `arg` as one argument of a command line, as CommandLineToArgvW and the C runtime read it back:
// in double quotes, a quote escaped with a backslash, and backslashes doubled where a quote
// follows them.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// The launcher's own arguments made absolute (GetFullPathNameW against the current folder),
// each quoted, with a space before each; false when one cannot be made absolute.
bool passed_arguments(std::wstring& out, DWORD& error) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) {
    error = GetLastError();
    return false;
  }
  bool ok = true;
  for (int i = 1; i < count && ok; ++i) {
    if (args[i][0] == L'\0') continue;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      const DWORD n =
          GetFullPathNameW(args[i], static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n == 0) {
        error = GetLastError();
        ok = false;
        break;
      }
      if (n < full.size()) {
        full.resize(n);
        out += L" " + quoted(full);
        break;
      }
      full.resize(n);
    }
  }
  LocalFree(args);
  return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  DWORD error = 0;
  std::wstring bin;
  if (!own_folder(bin, error)) return fail(L"找不到程序所在的文件夹。", error);
  const std::wstring program = bin + L"\\" + kProgram;

  std::wstring folder;
  if (!state_folder(folder, error)) return fail(L"无法创建数据文件夹:\n" + folder, error);

  std::wstring command_line = L"\"" + program + L"\"";
  std::wstring arguments;
  if (!passed_arguments(arguments, error)) return fail(L"无法读取要扫描的路径。", error);
  command_line += arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process))
    return fail(L"无法启动程序:\n" + program, GetLastError());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
