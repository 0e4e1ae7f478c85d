// Tests of the program itself: build/norvek_antivirus started as a user starts it, in a scratch
// working directory with its own TMPDIR, on the test's X display. The tests talk to its windows
// the way a window manager does (the close button is a WM_DELETE_WINDOW client message).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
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

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ardyx {
namespace {

using namespace std::chrono_literals;

using ardyx::testing::Program;
using ardyx::testing::read_file;
using ardyx::testing::wait_for;

// The test's own connection to the X server.
class XServer {
 public:
  XServer() : display_(XOpenDisplay(nullptr)) {
    // Other tests' windows come and go on the same display; asking about one that has just gone
    // is not an error here (Xlib's default handler would end the test).
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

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

std::size_t stored_entries(const std::string& file) {
  auto parsed = nlohmann::json::parse(read_file(file), nullptr, false);
  return parsed.is_array() ? parsed.size() : 0;
}

class MainProgramTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::string tmp = [this] {
    std::filesystem::create_directories(dir / "tmp");
    return dir / "tmp";
  }();
  // The program inherits the data folder, and with it the place of the quarantine.
  std::string data = dir / "data";
  testing::ScopedEnv data_home{"XDG_DATA_HOME", data.c_str()};
  std::string quarantine = data + "/ardyx/NorvekAntivirus_Quarantine";
};

TEST_F(MainProgramTest, OpensItsWindowAndTheCloseButtonEndsItWithStatusZero) {
  XServer x;
  ASSERT_TRUE(x.ok());
  Program program(ARDYX_PROGRAM, dir.path(), tmp);
  // Ready: the window exists and the three start-up entries are written.
  Window window = 0;
  ASSERT_TRUE(wait_for([&] {
    window = x.find("norvek_antivirus");
    return window != 0 && stored_entries(dir / "scan_logs.json") == 3;
  })) << program.stderr_text();
  EXPECT_EQ(x.title(window), "Ardyx安全卫士");
  EXPECT_TRUE(std::filesystem::is_directory(quarantine));

  x.send_close(window);
  const std::optional<int> status = program.wait_exit();
  ASSERT_TRUE(status.has_value()) << "still running after the close button";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  const auto stored = nlohmann::json::parse(read_file(dir / "scan_logs.json"));
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.back()["message"], "正在关闭...");
  EXPECT_TRUE(std::filesystem::exists(dir / "safe_cache.pkl"));
  EXPECT_EQ(program.stderr_text(), "");
}

// An unsafe quarantine directory ends the start: the reason is shown in an error box and
// written to stderr, and nothing is written to the log.
TEST_F(MainProgramTest, AFailedStartShowsAnErrorBoxAndWritesStderr) {
  XServer x;
  ASSERT_TRUE(x.ok());
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directories(data + "/ardyx");
  std::filesystem::create_directory_symlink(dir / "elsewhere", quarantine);
  Program program(ARDYX_PROGRAM, dir.path(), tmp);
  Window box = 0;
  ASSERT_TRUE(wait_for([&] { return (box = x.find("__tk__messagebox")) != 0; }))
      << program.stderr_text();
  EXPECT_EQ(x.title(box), "错误");
  x.send_close(box);  // the box's close button answers it

  const std::optional<int> status = program.wait_exit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(program.stderr_text().find("NorvekAntivirus_Quarantine"), std::string::npos)
      << program.stderr_text();
  EXPECT_FALSE(std::filesystem::exists(dir / "scan_logs.json"));
}

TEST_F(MainProgramTest, WithoutADisplayTheStartFailsOnStderr) {
  Program program(ARDYX_PROGRAM, dir.path(), tmp, /*display=*/false);
  const std::optional<int> status = program.wait_exit();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_NE(program.stderr_text(), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "scan_logs.json"));
}

}  // namespace
}  // namespace ardyx
