// The program with its notification-area icon, on a desktop of the test's own (Xvfb and trayer
// as the tray manager): the close button hides the window to the tray, a left click on the icon
// brings it back, and the menu's exit item ends the program as its own exit does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/program.h"
#include "support/temp_dir.h"

// Xlib last: its macros disturb the headers above.
#include <X11/Xutil.h>

#include "support/x_session.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using ardyx::testing::Program;
using ardyx::testing::read_file;
using ardyx::testing::spawn;
using ardyx::testing::TempDir;
using ardyx::testing::wait_for;
using ardyx::testing::XSession;

bool mapped(Display* d, Window w);

// The first window below `w` (depth first) whose WM_CLASS has this instance or class name, and
// that is mapped when `viewable` is asked for.
Window find_window(Display* d, Window w, const std::string& name, bool viewable = false) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) != 0) {
    bool match =
        (hint.res_name && name == hint.res_name) || (hint.res_class && name == hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (match && (!viewable || mapped(d, w))) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      found = find_window(d, children[i], name, viewable);
    }
    if (children) XFree(children);
  }
  return found;
}

bool mapped(Display* d, Window w) {
  XWindowAttributes a{};
  return w != 0 && XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// The mapped override-redirect windows on the root: menus and tips.
std::vector<Window> popups(Display* d) {
  std::vector<Window> out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
          a.override_redirect) {
        out.push_back(children[i]);
      }
    }
    if (children) XFree(children);
  }
  return out;
}

// The centre of a window, in root coordinates.
std::pair<int, int> centre(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return {x + a.width / 2, y + a.height / 2};
}

// Moves the pointer to (x, y) and clicks `button` there; button 0 only moves it.
void click(int x, int y, int button) {
  std::vector<std::string> args = {"xdotool", "mousemove", std::to_string(x), std::to_string(y)};
  if (button != 0) args.insert(args.end(), {"click", std::to_string(button)});
  pid_t pid = spawn(args, nullptr);
  ASSERT_GT(pid, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

nlohmann::json log_entries(const std::string& file) {
  auto parsed = nlohmann::json::parse(read_file(file), nullptr, false);
  return parsed.is_array() ? parsed : nlohmann::json::array();
}

// What of a start has come up, for a start that did not come up in time.
std::string start_state(Display* d, Window main, Window icon, const XSession& session,
                        const std::string& log) {
  const auto state = [&](Window w) {
    return w ? (mapped(d, w) ? "mapped" : "unmapped") : "missing";
  };
  return std::string("window ") + state(main) + ", icon " + state(icon) + ", tray " +
         (session.tray_owned() ? "owned" : "not owned") + ", log entries " +
         std::to_string(log_entries(log).size()) + "\n";
}

TEST(TrayProgram, CloseHidesToTheTrayAndTheMenuExitsLikeTheWindow) {
  // Wide enough that the window (1100 pixels) leaves the tray at the top right uncovered.
  XSession session(/*with_tray=*/true, "1400x900x24");
  if (!session.ready(true)) GTEST_SKIP() << "Xvfb or trayer did not start";
  TempDir dir;
  const std::string tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  const std::string log = dir / "scan_logs.json";
  Program program(ARDYX_PROGRAM, dir.path(), tmp);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(d);
  Window main = 0, icon = 0;
  ASSERT_TRUE(wait_for([&] {
    main = find_window(d, root, "norvek_antivirus");
    icon = find_window(d, root, "NorvekAV_Tray");
    return mapped(d, main) && mapped(d, icon) && log_entries(log).size() == 3;
  })) << start_state(d, main, icon, session, log)
      << program.stdout_text() << program.stderr_text();

  // The close button withdraws the window; the program runs on and writes nothing.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = main;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, main, False, NoEventMask, &close);
  XFlush(d);
  ASSERT_TRUE(wait_for([&] { return !mapped(d, main); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program.running());
  EXPECT_EQ(log_entries(log).size(), 3u);

  // A left click on the icon brings it back.
  auto [ix, iy] = centre(d, icon);
  click(ix, iy, 1);
  ASSERT_TRUE(wait_for([&] { return mapped(d, main); }));

  // The menu's last item, "退出程序", ends the program as its own exit does.
  const std::vector<Window> before = popups(d);
  click(ix, iy, 3);
  Window menu = 0;
  ASSERT_TRUE(wait_for([&] {
    for (Window w : popups(d)) {
      if (std::find(before.begin(), before.end(), w) == before.end()) menu = w;
    }
    return menu != 0;
  })) << "no menu opened";
  XWindowAttributes m{};
  XGetWindowAttributes(d, menu, &m);
  int mx = 0, my = 0;
  Window child = 0;
  XTranslateCoordinates(d, menu, root, 0, 0, &mx, &my, &child);
  click(mx + m.width / 2, my + m.height - 8, 1);

  auto status = program.wait_exit(10s);
  XCloseDisplay(d);
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  auto entries = log_entries(log);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back()["message"], "正在关闭...");
  EXPECT_TRUE(std::filesystem::exists(dir / "safe_cache.pkl"));
}

// Saves a picture of the screen when ARDYX_TRAY_SCREENSHOTS names a directory (for the docs).
void screenshot(const std::string& name) {
  const char* dir = std::getenv("ARDYX_TRAY_SCREENSHOTS");
  if (dir == nullptr) return;
  pid_t pid = spawn({"import", "-window", "root", std::string(dir) + "/" + name}, nullptr);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
}

// The tray on the bottom edge of the screen: the menu opens above the icon, and a click where
// it was opened only closes it; the program runs on.
TEST(TrayProgram, TheMenuAtTheBottomEdgeLeavesTheClickThatOpenedItHarmless) {
  XSession session(/*with_tray=*/true, "1400x900x24", "bottom");
  if (!session.ready(true)) GTEST_SKIP() << "Xvfb or trayer did not start";
  TempDir dir;
  const std::string tmp = dir / "tmp";
  std::filesystem::create_directory(tmp);
  const std::string log = dir / "scan_logs.json";
  Program program(ARDYX_PROGRAM, dir.path(), tmp);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window root = DefaultRootWindow(d);
  Window main = 0, icon = 0;
  ASSERT_TRUE(wait_for([&] {
    main = find_window(d, root, "norvek_antivirus");
    icon = find_window(d, root, "NorvekAV_Tray");
    return mapped(d, main) && mapped(d, icon) && log_entries(log).size() == 3;
  })) << start_state(d, main, icon, session, log)
      << program.stdout_text() << program.stderr_text();
  const auto [ix, iy] = centre(d, icon);
  ASSERT_GT(iy, 860);

  for (int button : {1, 3}) {
    SCOPED_TRACE(button);
    const std::vector<Window> before = popups(d);
    click(ix, iy, 3);
    Window menu = 0;
    ASSERT_TRUE(wait_for([&] {
      for (Window w : popups(d)) {
        if (std::find(before.begin(), before.end(), w) == before.end()) menu = w;
      }
      return menu != 0;
    })) << "no menu opened";
    XWindowAttributes m{};
    XGetWindowAttributes(d, menu, &m);
    int mx = 0, my = 0;
    Window child = 0;
    XTranslateCoordinates(d, menu, root, 0, 0, &mx, &my, &child);
    EXPECT_LE(my + m.height, iy) << "the menu covers the pointer";
    if (button == 1) {
      // The pointer on the first entry, for the picture of the lit entry; then back.
      click(mx + m.width / 2, my + 14, 0);
      std::this_thread::sleep_for(200ms);
      screenshot("tray-menu-bottom.png");
      click(ix, iy, 0);
    }
    click(ix, iy, button);
    ASSERT_TRUE(wait_for([&] { return !mapped(d, menu); })) << "the menu stayed open";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.running());
  }
  EXPECT_TRUE(mapped(d, main));
  const auto entries = log_entries(log);
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(entries.back()["message"], "正在关闭...");
  XCloseDisplay(d);
}

}  // namespace
}  // namespace ardyx
