// Tests of the program itself: the built norvek_antivirus started as a user starts it, in a
// scratch working directory with its own temporary directory, on the test's display. The tests
// talk to its windows the way the desktop does: on X11 the close button is a WM_DELETE_WINDOW
// client message, on Windows a WM_CLOSE message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program.h"
#include "support/temp_dir.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace ardyx {
namespace {

using namespace std::chrono_literals;

using ardyx::testing::Program;
using ardyx::testing::read_file;
using ardyx::testing::wait_for;

#if defined(_WIN32)
// The test's view of the desktop: the top-level windows of one process.
class Desktop {
 public:
  using Window = HWND;
  bool ok() const { return true; }

  // The program's main window (a Tk top-level) once it is shown, or null.
  Window find_main(const Program& program) { return find(program, L"TkTopLevel", true); }
  // The program's message box (the system's dialog class), or null.
  Window find_box(const Program& program) { return find(program, L"#32770", true); }

  std::string title(Window w) {
    std::wstring text(512, L'\0');
    text.resize(
        static_cast<std::size_t>(::GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return testing::utf8_text(std::filesystem::path(text));
  }
  // Whether the window is still there but not shown (withdrawn).
  bool hidden(Window w) { return ::IsWindow(w) && !::IsWindowVisible(w); }

  // What the title bar's close button sends.
  void send_close(Window w) { ::PostMessageW(w, WM_CLOSE, 0, 0); }

  // How many top-level windows of the program are shown, of any class.
  int visible_windows(const Program& program) {
    struct Count {
      DWORD pid;
      int shown;
    } count{static_cast<DWORD>(program.pid()), 0};
    ::EnumWindows(
        [](HWND w, LPARAM param) -> BOOL {
          auto& c = *reinterpret_cast<Count*>(param);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          if (pid == c.pid && ::IsWindowVisible(w)) ++c.shown;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count.shown;
  }

 private:
  Window find(const Program& program, const wchar_t* window_class, bool shown) {
    struct Search {
      DWORD pid;
      const wchar_t* window_class;
      bool shown;
      HWND found;
    } search{static_cast<DWORD>(program.pid()), window_class, shown, nullptr};
    ::EnumWindows(
        [](HWND w, LPARAM param) -> BOOL {
          auto& s = *reinterpret_cast<Search*>(param);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(w, &pid);
          wchar_t name[64] = {};
          ::GetClassNameW(w, name, 64);
          if (pid != s.pid || std::wstring_view(name) != s.window_class) return TRUE;
          if (s.shown && !::IsWindowVisible(w)) return TRUE;
          s.found = w;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
};
#else
// The test's own connection to the X server.
class Desktop {
 public:
  using Window = ::Window;
  Desktop() : display_(XOpenDisplay(nullptr)) {
    // Other tests' windows come and go on the same display; asking about one that has just gone
    // is not an error here (Xlib's default handler would end the test).
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Desktop() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The program's main window and its message box, found by their WM_CLASS instance names.
  Window find_main(const Program&) { return find("norvek_antivirus"); }
  Window find_box(const Program&) { return find("__tk__messagebox"); }

  // A top-level window whose WM_CLASS instance name is `instance`, or 0.
  Window find(const std::string& instance) {
    Window root_return = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                   &count) == 0) {
      return 0;
    }
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XClassHint hint{};
      if (XGetClassHint(display_, children[i], &hint) != 0) {
        if (hint.res_name != nullptr && instance == hint.res_name) found = children[i];
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The window's title as the window manager reads it (_NET_WM_NAME, UTF-8).
  std::string title(Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024,
                           False, XInternAtom(display_, "UTF8_STRING", False), &type, &format,
                           &items, &after, &data) == Success &&
        data != nullptr) {
      text.assign(reinterpret_cast<char*>(data), items);
    }
    if (data != nullptr) XFree(data);
    return text;
  }

  // Whether the window is still there but not mapped (withdrawn).
  bool hidden(Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, w, &attributes) != 0 &&
           attributes.map_state != IsViewable;
  }

  // What a window manager sends when the user presses the window's close button.
  void send_close(Window w) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  ::Display* display_;
};
#endif

std::size_t stored_entries(const std::string& file) {
  auto parsed = nlohmann::json::parse(read_file(file), nullptr, false);
  return parsed.is_array() ? parsed.size() : 0;
}

class MainProgramTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string tmp = [this] {
    std::filesystem::create_directories(testing::fs_path(dir / "tmp"));
    return dir / "tmp";
  }();
  // The program inherits the data folder, and with it the place of the quarantine.
  std::string data = dir / "data";
  testing::ScopedEnv data_home{testing::kDataHomeVariable, data.c_str()};
  std::string quarantine = testing::join(data, "ardyx/NorvekAntivirus_Quarantine");
};

// The close button hides the window where a tray icon can bring it back, and otherwise runs the
// exit sequence, which ends the program with status 0. The test's X display has no tray manager;
// on Windows the system always has a notification area, and the icon may be there or not.
#if defined(_WIN32)
constexpr bool kMayHaveTray = true;
#else
constexpr bool kMayHaveTray = false;
#endif

TEST_F(MainProgramTest, OpensItsWindowAndTheCloseButtonHidesItToTheTrayOrEndsIt) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  Program program(ARDYX_PROGRAM, dir.path(), tmp);
  // Ready: the window is shown and the three start-up entries are written.
  Desktop::Window window{};
  ASSERT_TRUE(wait_for([&] {
    window = desktop.find_main(program);
    return window != Desktop::Window{} && !desktop.title(window).empty() &&
           stored_entries(dir / "scan_logs.json") == 3;
  })) << program.stderr_text();
  EXPECT_EQ(desktop.title(window), "Ardyx安全卫士");
  EXPECT_TRUE(std::filesystem::is_directory(testing::fs_path(quarantine)));
  const auto stored = nlohmann::json::parse(read_file(dir / "scan_logs.json"));
  for (const char* message :
       {"Ardyx安全卫士已启动 (GPU加速 + 系统白名单增强版)", "病毒库: 50 条", "实时监控已开启"}) {
    EXPECT_NE(std::find_if(stored.begin(), stored.end(),
                           [&](const auto& e) { return e["message"] == message; }),
              stored.end())
        << message;
  }
  // The developer's lines: on standard output on Linux; on Windows, which gives the program no
  // console, in its output file in the data folder, and nothing on standard output.
  EXPECT_NE(program.stdout_text().find("[DB] 使用内置库: 50 条\n"), std::string::npos)
      << program.stdout_text();
#if defined(_WIN32)
  EXPECT_EQ(read_file(dir / "stdout.txt"), "");
  EXPECT_EQ(read_file(testing::join(data, "Ardyx/norvek_antivirus.out")).rfind("[DB] ", 0), 0u);
  // One window on the screen: the main window, no console beside it.
  EXPECT_EQ(desktop.visible_windows(program), 1);
#endif

  desktop.send_close(window);
  if (kMayHaveTray) {
    // Hiding withdraws the window and logs nothing; the exit sequence logs its line first, then
    // destroys the window (which looks withdrawn on its way out) and ends the program.
    ASSERT_TRUE(wait_for([&] { return !program.running() || desktop.hidden(window); }));
    std::this_thread::sleep_for(1s);
  }
  if (kMayHaveTray && program.running() && stored_entries(dir / "scan_logs.json") == 3) {
    // Hidden to the tray: still running, nothing logged, nothing to say on stderr.
    EXPECT_TRUE(desktop.hidden(window));
    EXPECT_EQ(program.stderr_text(), "");
    return;
  }
  const std::optional<int> status = program.wait_exit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(testing::exited_normally(*status)) << *status;
  EXPECT_EQ(testing::exit_code(*status), 0);
  const auto after = nlohmann::json::parse(read_file(dir / "scan_logs.json"));
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after.back()["message"], "正在关闭...");
  EXPECT_TRUE(std::filesystem::exists(testing::fs_path(dir / "safe_cache.pkl")));
  EXPECT_EQ(program.stderr_text(), "");
}

// An unsafe quarantine directory ends the start: the reason is shown in an error box and
// written to stderr, and nothing is written to the log.
TEST_F(MainProgramTest, AFailedStartShowsAnErrorBoxAndWritesStderr) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  std::filesystem::create_directories(testing::fs_path(dir / "elsewhere"));
  std::filesystem::create_directories(testing::fs_path(testing::join(data, "ardyx")));
#if defined(_WIN32)
  // A file in the directory's place (a symbolic link needs a privilege on Windows).
  dir.write("data/ardyx/NorvekAntivirus_Quarantine", "not a directory");
#else
  std::filesystem::create_directory_symlink(dir / "elsewhere", quarantine);
#endif
  Program program(ARDYX_PROGRAM, dir.path(), tmp);
  // Tk names a top-level window (its class) when it makes it and gives it its title a moment
  // later, so the box counts as found once both are there.
  Desktop::Window box{};
  std::string title;
  ASSERT_TRUE(wait_for([&] {
    box = desktop.find_box(program);
    title = box != Desktop::Window{} ? desktop.title(box) : std::string();
    return !title.empty();
  })) << program.stderr_text();
  EXPECT_EQ(title, "错误");
  desktop.send_close(box);  // the box's close button answers it

  const std::optional<int> status = program.wait_exit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(testing::exited_normally(*status)) << *status;
  EXPECT_NE(testing::exit_code(*status), 0);
  EXPECT_NE(program.stderr_text().find("NorvekAntivirus_Quarantine"), std::string::npos)
      << program.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(testing::fs_path(dir / "scan_logs.json")));
}

#if !defined(_WIN32)
// X11 only: a Windows program always has its session's desktop.
TEST_F(MainProgramTest, WithoutADisplayTheStartFailsOnStderr) {
  Program program(ARDYX_PROGRAM, dir.path(), tmp, /*display=*/false);
  const std::optional<int> status = program.wait_exit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(program.stderr_text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "scan_logs.json"));
}
#endif

#if !defined(_WIN32)
// X11 only (Windows has no FIFOs). A FIFO in place of every file the program reads at start (the
// log, its journals, the clean-hash cache, the rescan index, the signature list, the user
// folders' list, the quarantine's records): each open returns at once, and the program starts
// as it does without them, writes its start-up entries, and ends normally from the close button.
TEST_F(MainProgramTest, FifosInPlaceOfItsStoredFilesDoNotStopTheStart) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ok());
  const std::string config = dir / "config";
  std::filesystem::create_directories(quarantine);
  std::filesystem::create_directories(config);
  std::filesystem::permissions(quarantine, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
  const std::vector<std::string> fifos = {
      dir / "scan_logs.json",
      dir / "scan_logs.json.journal",
      dir / "scan_logs.json.folding",
      dir / "safe_cache.pkl",
      dir / "safe_cache.idx",
      dir / "virus_db.txt",
      testing::join(config, "user-dirs.dirs"),
      testing::join(quarantine, "a.exe.quarantined.intent"),
      testing::join(quarantine, "b.exe.quarantined.info"),
  };
  for (const std::string& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;

  Program program(ARDYX_PROGRAM, dir.path(), tmp);
  Desktop::Window window{};
  const bool started = wait_for([&] {
    window = desktop.find_main(program);
    // Read only once the program has put a file there: the test's own read would wait on the
    // FIFO.
    return window != Desktop::Window{} && !desktop.title(window).empty() &&
           std::filesystem::is_regular_file(dir / "scan_logs.json") &&
           stored_entries(dir / "scan_logs.json") == 3;
  });
  if (!started) {
    // Whatever open is stuck gets a writer that comes and goes, so the program can be ended.
    for (const std::string& fifo : fifos) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
  }
  ASSERT_TRUE(started) << program.stdout_text() << program.stderr_text();
  EXPECT_EQ(desktop.title(window), "Ardyx安全卫士");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "scan_logs.json"));

  desktop.send_close(window);
  const std::optional<int> status = program.wait_exit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(testing::exited_normally(*status)) << *status;
  EXPECT_EQ(testing::exit_code(*status), 0);
  EXPECT_EQ(stored_entries(dir / "scan_logs.json"), 4u);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "safe_cache.pkl"));
}
#endif

}  // namespace
}  // namespace ardyx
