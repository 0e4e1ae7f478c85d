// The program itself on Windows (run under wine): started as a user starts it, its close button
// pressed as the window manager presses it (WM_CLOSE to the top-level window), and its tray
// icon clicked as the shell reports clicks (the callback message to the hidden window).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "win_menu_watcher.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using testing::MenuWatcher;
using testing::TempDir;

constexpr UINT kCallbackMessage = WM_USER + 20;

template <typename Pred>
bool wait_for(Pred done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first top-level window of process `pid` whose class is `cls` (nullptr: any class) and,
// when `title` is given, whose title is that text.
HWND find_window(DWORD pid, const wchar_t* cls, const wchar_t* title) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    const wchar_t* title;
    HWND found = nullptr;
  } search{pid, cls, title};
  ::EnumWindows(
      [](HWND w, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(w, &pid);
        if (pid != s->pid) return TRUE;
        wchar_t text[128] = {};
        if (s->cls != nullptr &&
            (::GetClassNameW(w, text, 128) == 0 || std::wstring(text) != s->cls)) {
          return TRUE;
        }
        if (s->title != nullptr &&
            (::GetWindowTextW(w, text, 128) == 0 || std::wstring(text) != s->title)) {
          return TRUE;
        }
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// One run of the program in a working directory of the test's, its standard error in a file
// there; its standard output's lines are in its output file in the data folder (this test
// process's scratch LOCALAPPDATA, which it inherits). The destructor ends it if it still runs.
class Program {
 public:
  explicit Program(const TempDir& cwd)
      : out_(testing::fs_path(cwd / "output.txt")), program_out_([] {
          const wchar_t* data = ::_wgetenv(L"LOCALAPPDATA");
          return data ? std::filesystem::path(data) / L"Ardyx" / L"norvek_antivirus.out"
                      : std::filesystem::path();
        }()) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE out = ::CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out;
    si.hStdError = out;
    std::wstring command = L"\"" + testing::fs_path(ARDYX_PROGRAM).wstring() + L"\"";
    const std::wstring dir = testing::fs_path(cwd.path()).wstring();
    started_ = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                dir.c_str(), &si, &pi_) != FALSE;
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  }
  ~Program() {
    if (!started_) return;
    if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(pi_.hProcess, 1);
      ::WaitForSingleObject(pi_.hProcess, 5000);
    }
    ::CloseHandle(pi_.hThread);
    ::CloseHandle(pi_.hProcess);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return started_; }
  DWORD pid() const { return pi_.dwProcessId; }
  bool running() const { return ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit status once it has ended within `limit`.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const {
    if (::WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }
  std::string output() const { return read_file(out_) + read_file(program_out_); }

 private:
  std::filesystem::path out_;
  std::filesystem::path program_out_;
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

// The messages of the activity log file, oldest first.
std::vector<std::string> log_messages(const TempDir& cwd) {
  std::vector<std::string> out;
  try {
    const auto entries = nlohmann::json::parse(read_file(testing::fs_path(cwd / "scan_logs.json")));
    for (const auto& e : entries) out.push_back(e.at("message").get<std::string>());
  } catch (const std::exception&) {
    // not written (completely) yet
  }
  return out;
}

TEST(WinTrayProgram, CloseHidesToTheTrayWhoseMenuExits) {
  TempDir cwd;
  Program program(cwd);
  ASSERT_TRUE(program.started());

  // Ready once the three start-up entries are written; by then the icon exists.
  ASSERT_TRUE(wait_for([&] { return log_messages(cwd).size() >= 3 || !program.running(); }))
      << program.output();
  ASSERT_TRUE(program.running()) << "ended with status " << program.wait(0ms).value_or(0) << "\n"
                                 << program.output();
  HWND main = nullptr;
  ASSERT_TRUE(wait_for([&] {
    main = find_window(program.pid(), nullptr, L"Ardyx安全卫士");
    return main != nullptr && ::IsWindowVisible(main);
  })) << program.output();
  HWND tray = find_window(program.pid(), L"NorvekAV_Tray", L"NorvekAV_Tray");
  ASSERT_NE(tray, nullptr);
  EXPECT_FALSE(::IsWindowVisible(tray));

  // The close button hides the window; the program runs on and writes nothing.
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_TRUE(wait_for([&] { return !::IsWindowVisible(main); }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program.running());
  EXPECT_EQ(log_messages(cwd).size(), 3u);

  // A left click on the icon brings it back.
  ::PostMessageW(tray, kCallbackMessage, 0, WM_LBUTTONUP);
  EXPECT_TRUE(wait_for([&] { return ::IsWindowVisible(main) != FALSE; }, 10s));

  // Hidden again, and "退出程序" from the icon's menu ends the program as its exit does.
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(wait_for([&] { return !::IsWindowVisible(main); }, 10s));
  MenuWatcher watcher({VK_DOWN, VK_DOWN, VK_RETURN}, program.pid());
  ::PostMessageW(tray, kCallbackMessage, 0, WM_RBUTTONUP);
  const std::optional<DWORD> status = program.wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running; menus seen: " << watcher.menus_seen()
                                  << ", window shown: " << ::IsWindowVisible(main) << "\n"
                                  << program.output();
  EXPECT_EQ(*status, 0u);
  EXPECT_EQ(watcher.menus_seen(), 1);
  const std::vector<std::string> messages = log_messages(cwd);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "正在关闭...");
  EXPECT_TRUE(std::filesystem::exists(testing::fs_path(cwd / "safe_cache.pkl")));
}

}  // namespace
}  // namespace ardyx
