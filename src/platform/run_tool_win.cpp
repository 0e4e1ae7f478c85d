// Running a system tool on Windows: CreateProcessW with a command line quoted so that the
// tool's own parser gets back exactly the words given, no console window, standard output
// through a pipe, standard input and error on NUL, and only those handles inherited.
#include <thread>

#include "platform/run_tool.h"
#include "platform/win32_text.h"

namespace ardyx::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::Handle;

// One word of a command line as the C runtime's parser reads it back: quotes around words with
// spaces, tabs or quotes, a backslash doubled only before a quote or the closing quote.
void append_quoted(std::wstring& line, const std::wstring& word) {
  if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += word;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : word) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"')
      line.append(backslashes * 2 + 1, L'\\');
    else
      line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// The program to start: a path as given, else the tool of that name in the system directory
// (".exe" added when the name has no extension). A bare name is never looked up through the
// search path, which would try the current directory first: a "tasklist.exe" left in the
// working folder must not run in place of the system's.
std::optional<std::wstring> find_program(const std::wstring& name) {
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  std::wstring dir(MAX_PATH, L'\0');
  for (;;) {
    UINT n = ::GetSystemDirectoryW(dir.data(), static_cast<UINT>(dir.size()));
    if (n == 0) return std::nullopt;
    if (n < dir.size()) {
      dir.resize(n);
      break;
    }
    dir.resize(n);
  }
  if (dir.empty() || dir.back() != L'\\') dir += L'\\';
  std::wstring path = dir + name;
  if (name.find(L'.') == std::wstring::npos) path += L".exe";
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  return path;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& argv,
                 std::optional<std::chrono::milliseconds> timeout) {
  ToolRun run;
  if (argv.empty() || argv[0].empty()) {
    run.error = "no program given";
    return run;
  }
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;

  auto program = find_program(win32::widen(argv[0]));
  if (!program) {
    run.error = win32::error_text(ERROR_FILE_NOT_FOUND);
    return run;
  }
  std::wstring line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    append_quoted(line, win32::widen(argv[i]));
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
    run.error = win32::error_text(::GetLastError());
    return run;
  }
  Handle out_read(read_end);
  Handle out_write(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr));
  Handle null_err(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  if (!null_in || !null_err) {
    run.error = win32::error_text(::GetLastError());
    return run;
  }

  // Only these three handles go to the tool, whatever else of ours is inheritable.
  HANDLE inherited[3] = {null_in.get(), out_write.get(), null_err.get()};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::string list_memory(list_size, '\0');
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  bool have_list = ::InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                   ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                               inherited, sizeof inherited, nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = null_err.get();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (have_list) {
    startup.lpAttributeList = list;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  PROCESS_INFORMATION process{};
  BOOL started = ::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                  nullptr, nullptr, &startup.StartupInfo, &process);
  DWORD start_error = started ? 0 : ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(list);
  // Our copies go, so that the pipe ends when the tool (and whatever it started) closes its own.
  out_write.reset();
  null_in.reset();
  null_err.reset();
  if (!started) {
    run.error = win32::error_text(start_error);
    return run;
  }
  Handle child(process.hProcess);
  ::CloseHandle(process.hThread);

  // The pipe is polled so that a deadline holds even while the tool writes nothing.
  bool timed_out = false;
  char buffer[65536];
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(out_read.get(), nullptr, 0, nullptr, &available, nullptr)) break;
    if (available > 0) {
      DWORD got = 0;
      DWORD want = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
      if (!::ReadFile(out_read.get(), buffer, want, &got, nullptr) || got == 0) break;
      run.output.append(buffer, got);
      continue;
    }
    if (deadline && Clock::now() >= *deadline) {
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  out_read.reset();

  if (!timed_out) {
    DWORD wait_ms = INFINITE;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      wait_ms = left.count() <= 0 ? 0 : static_cast<DWORD>(left.count());
    }
    if (::WaitForSingleObject(child.get(), wait_ms) != WAIT_OBJECT_0) timed_out = true;
  }
  if (timed_out) {
    ::TerminateProcess(child.get(), 1);
    ::WaitForSingleObject(child.get(), INFINITE);
    run.outcome = ToolRun::Outcome::kTimedOut;
    run.error = "timed out";
    return run;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(child.get(), &code);
  run.outcome = ToolRun::Outcome::kFinished;
  run.exit_status = static_cast<int>(code);
  return run;
}

}  // namespace ardyx::platform
