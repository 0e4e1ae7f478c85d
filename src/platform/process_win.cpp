// Processes on Windows: the Toolhelp snapshot gives every id and image name, and
// QueryFullProcessImageNameW the executable's path. A process can end at any moment while it is
// read, so a failed open is told apart as vanished (the id is no longer valid), denied or
// another error.
#include "platform/win32_text.h"
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>

#include <atomic>
#include <memory>

#include "platform/process.h"
#include "platform/process_text.h"
#include "platform/run_tool.h"

namespace ardyx::platform {
namespace {

using win32::Handle;

std::atomic<bool> g_enumeration_disabled{false};

// The System Idle Process (0) and System (4) run no executable file.
bool is_system_pid(ProcessId pid) { return pid == 0 || pid == 4; }

bool still_running(HANDLE process) {
  DWORD code = 0;
  // STILL_ACTIVE is also a possible exit code; the wait tells the two apart.
  return ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE &&
         ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

std::optional<std::wstring> image_path(HANDLE process) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (::QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
      buffer.resize(size);
      return buffer;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768)
      return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

// The user a token runs as, as its SID's bytes; empty when it cannot be read.
std::string token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  Handle owned(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
  if (!::IsValidSid(sid)) return {};
  return std::string(static_cast<const char*>(sid), ::GetLengthSid(sid));
}

const std::string& our_user() {
  static const std::string user = token_user(::GetCurrentProcess());
  return user;
}

// Whether the process runs as this process's user; false when that cannot be told.
bool runs_as_our_user(HANDLE process) {
  const std::string user = token_user(process);
  return !user.empty() && user == our_user();
}

// Reads the executable of `pid`; `name` is the snapshot's image name, kept when the path
// cannot be read.
ProcessInfo read_one(ProcessId pid, std::string name) {
  ProcessInfo info;
  info.pid = pid;
  info.name = std::move(name);
  if (is_system_pid(pid)) {
    info.status = ProcessInfo::Status::kNoExe;
    return info;
  }
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                               static_cast<DWORD>(pid)));
  if (!process) {
    // Without SYNCHRONIZE some protected processes still open.
    process.reset(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  }
  if (!process) {
    DWORD err = ::GetLastError();
    if (err == ERROR_INVALID_PARAMETER) {
      info.status = ProcessInfo::Status::kVanished;
    } else if (err == ERROR_ACCESS_DENIED) {
      info.status = ProcessInfo::Status::kDenied;
    } else {
      info.status = ProcessInfo::Status::kError;
      info.error = win32::error_text(err);
    }
    return info;
  }
  info.same_user = runs_as_our_user(process.get());
  auto path = image_path(process.get());
  if (!path) {
    DWORD err = ::GetLastError();
    if (!still_running(process.get())) {
      info.status = ProcessInfo::Status::kVanished;
    } else if (err == ERROR_ACCESS_DENIED) {
      info.status = ProcessInfo::Status::kDenied;
    } else {
      info.status = ProcessInfo::Status::kError;
      info.error = win32::error_text(err);
    }
    return info;
  }
  info.exe = win32::narrow(*path);
  info.name = std::string(file_name(info.exe));
  info.status = ProcessInfo::Status::kOk;
  return info;
}

struct SnapshotEntry {
  ProcessId pid;
  std::string name;
};

std::optional<std::vector<SnapshotEntry>> snapshot(DWORD* err) {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) {
    *err = ::GetLastError();
    return std::nullopt;
  }
  std::vector<SnapshotEntry> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snap.get(), &entry)) {
    *err = ::GetLastError();
    if (*err == ERROR_NO_MORE_FILES) return out;
    return std::nullopt;
  }
  do {
    out.push_back({static_cast<ProcessId>(entry.th32ProcessID), win32::narrow(entry.szExeFile)});
  } while (::Process32NextW(snap.get(), &entry));
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool process_enumeration_available() {
  if (g_enumeration_disabled.load()) return false;
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  return static_cast<bool>(snap);
}

void set_process_enumeration_disabled_for_testing(bool disabled) {
  g_enumeration_disabled.store(disabled);
}

ProcessInfo read_process(ProcessId pid) {
  DWORD err = 0;
  if (auto list = snapshot(&err)) {
    for (auto& entry : *list) {
      if (entry.pid == pid) return read_one(pid, std::move(entry.name));
    }
    ProcessInfo info;
    info.pid = pid;
    info.status = ProcessInfo::Status::kVanished;
    return info;
  }
  return read_one(pid, {});
}

std::optional<std::vector<ProcessInfo>> list_processes(std::string* error) {
  DWORD err = 0;
  auto list = snapshot(&err);
  if (!list) {
    if (error) *error = win32::error_text(err);
    return std::nullopt;
  }
  std::vector<ProcessInfo> out;
  out.reserve(list->size());
  for (auto& entry : *list) out.push_back(read_one(entry.pid, std::move(entry.name)));
  return out;
}

namespace {

// Ends `pid` through one handle that stays bound to this one process, whatever later takes over
// its id; with `only_ours`, the process's owner is read through that handle first and another
// user's process is refused.
KillOutcome end_process(ProcessId pid, std::chrono::milliseconds timeout, bool only_ours) {
  Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                               FALSE, static_cast<DWORD>(pid)));
  if (!process) {
    DWORD err = ::GetLastError();
    if (err == ERROR_INVALID_PARAMETER) return KillOutcome::kVanished;
    if (err == ERROR_ACCESS_DENIED) return KillOutcome::kDenied;
    return KillOutcome::kFailed;
  }
  // An ended process whose object someone still holds open keeps its id: it is gone all the same.
  if (!still_running(process.get())) return KillOutcome::kVanished;
  if (only_ours && !runs_as_our_user(process.get())) return KillOutcome::kDenied;
  if (!::TerminateProcess(process.get(), 1)) {
    DWORD err = ::GetLastError();
    if (!still_running(process.get())) return KillOutcome::kKilled;
    return err == ERROR_ACCESS_DENIED ? KillOutcome::kDenied : KillOutcome::kFailed;
  }
  auto ms = timeout.count() < 0 ? 0 : timeout.count();
  DWORD wait_ms = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
  return ::WaitForSingleObject(process.get(), wait_ms) == WAIT_OBJECT_0 ? KillOutcome::kKilled
                                                                        : KillOutcome::kTimedOut;
}

}  // namespace

KillOutcome kill_process(ProcessId pid, std::chrono::milliseconds timeout) {
  if (pid < 0 || is_system_pid(pid)) return KillOutcome::kFailed;
  return end_process(pid, timeout, /*only_ours=*/false);
}

KillOutcome kill_own_process(ProcessId pid, std::chrono::milliseconds timeout) {
  if (pid <= 0 || is_system_pid(pid)) return KillOutcome::kFailed;
  return end_process(pid, timeout, /*only_ours=*/true);
}

ProcessId current_pid() { return static_cast<ProcessId>(::GetCurrentProcessId()); }

std::optional<std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return win32::narrow(buffer);
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::string_view file_name(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> process_list_tool_command() {
  // CSV without a header: "image name","pid","session name","session#","memory".
  return {"tasklist", "/FO", "CSV", "/NH"};
}

std::vector<ToolProcess> parse_process_list_tool_output(std::string_view output) {
  // The tool writes in the console's OEM code page when its output is a pipe; text that is
  // already UTF-8 (ASCII among it) is taken as it is.
  if (win32::is_utf8(output)) return process_text::parse_tasklist_csv(output);
  return process_text::parse_tasklist_csv(win32::from_code_page(output, CP_OEMCP));
}

std::string kill_by_name_with_tools(std::string_view image_name, ProcessId own_pid) {
  ToolRun listing = run_tool(process_list_tool_command(), std::nullopt);
  if (listing.outcome != ToolRun::Outcome::kFinished) return "tasklist: " + listing.error;
  // taskkill /IM would end this process too; the matching ids are named one by one instead.
  std::vector<std::string> command = {"taskkill", "/F"};
  for (const auto& p : parse_process_list_tool_output(listing.output)) {
    if (p.pid != own_pid && ascii_iequal(p.name, image_name)) {
      command.push_back("/PID");
      command.push_back(std::to_string(p.pid));
    }
  }
  if (command.size() == 2) return {};  // nothing to end
  ToolRun killing = run_tool(command, std::nullopt);
  if (killing.outcome != ToolRun::Outcome::kFinished) return "taskkill: " + killing.error;
  return {};
}

}  // namespace ardyx::platform
