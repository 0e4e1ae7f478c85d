// Tests of the notification-area icon against a real X server and tray manager. Each test starts
// its own Xvfb (and, where it needs one, trayer as the tray manager), so that "no tray" and
// "tray" can be told apart, and drives the icon with real pointer events through xdotool.
//
// HAS_WIN32 is settled once per process, as in the program; ctest runs every test in a process
// of its own. Run by hand, the binary needs --gtest_filter for one test at a time, otherwise
// tests that need the other setting of the flag are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/capabilities.h"
#include "app/main_window.h"
#include "app/tray_backend.h"
#include "app/tray_icon.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"

// Xlib last: its macros disturb the headers above.
#include "support/x_session.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using ardyx::testing::spawn;
using ardyx::testing::stop;
using ardyx::testing::XSession;

constexpr const char* kIcon = ".norvekav_tray";
constexpr const char* kMenu = ".norvekav_tray_menu";
constexpr const char* kTip = ".norvekav_tray_tip";

using testing::pump_for;
using testing::pump_until;

// Runs xdotool on the test's display while the event loop keeps going, as a user's input would
// find it (xdotool waits for nothing from us, but Tk must answer the X server meanwhile).
void xdotool(tk::Interp& tk, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  pid_t pid = spawn(args, nullptr);
  ASSERT_GT(pid, 0) << "xdotool cannot start";
  int status = 0;
  ASSERT_TRUE(pump_until(tk, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
  pump_for(tk, 100ms);
}

// Settles HAS_WIN32 with the program's probe and skips the test when an earlier test in this
// process settled it the other way.
#define SETTLE_HAS_WIN32_OR_SKIP(tk, expected)                                              \
  do {                                                                                      \
    const bool probed = tray_available(tk);                                                 \
    ASSERT_EQ(probed, expected);                                                            \
    if (settle_has_win32([&] { return probed; }) != (expected)) {                           \
      GTEST_SKIP() << "HAS_WIN32 was settled by an earlier test; run one test per process"; \
    }                                                                                       \
  } while (0)

std::vector<long long> ints(tk::Interp& tk, const tk::Words& words) {
  std::vector<long long> out;
  for (const std::string& s : tk.call_list(words)) out.push_back(std::stoll(s));
  return out;
}

// The main window's side of the tray: records the callbacks; show goes on to TrayIcon::show as
// the main window's _show_from_tray does.
struct Recorder {
  int shows = 0;
  int exits = 0;
};

// A docked icon on a desktop with a tray manager, a main window with some content, and a second
// toplevel that can cover it and take the focus.
class DockedTray : public ::testing::Test {
 protected:
  explicit DockedTray(const char* tray_edge = "top") : session_(true, "800x600x24", tray_edge) {}

  void SetUp() override {
    ASSERT_TRUE(session_.ready(true)) << "Xvfb or trayer did not start";
    tk_.emplace("ardyx_tray_test");
    SETTLE_HAS_WIN32_OR_SKIP(*tk_, true);
    tk_->call({"wm", "geometry", ".", "300x200+100+100"});
    tk_->call({"entry", ".e"});
    tk_->call({"pack", ".e"});
    tk_->call({"toplevel", ".other"});
    tk_->call({"wm", "geometry", ".other", "400x300+50+50"});
    tray_.emplace(
        *tk_,
        [this] {
          ++rec_.shows;
          tray_->show();
        },
        [this] { ++rec_.exits; }, ARDYX_ICONS_DIR);
    ASSERT_TRUE(tray_->has_icon());
    ASSERT_TRUE(pump_until(*tk_, [&] {
      return tk_->call({kIcon, "docked"}) == "1" && ints(*tk_, {kIcon, "bbox"})[2] > 0;
    })) << "the icon did not dock";
    pump_for(*tk_, 300ms);
  }
  void TearDown() override {
    if (tray_) tray_->cleanup();
    tray_.reset();
    tk_.reset();
  }

  // The centre of the icon on the screen.
  std::pair<long long, long long> icon_centre() {
    const std::vector<long long> b = ints(*tk_, {kIcon, "bbox"});
    return {(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
  }
  void move_to_icon() {
    const auto [x, y] = icon_centre();
    xdotool(*tk_, {"mousemove", std::to_string(x), std::to_string(y)});
  }
  // Hides the main window under the other toplevel, which also takes the focus.
  void hide_main() {
    tray_->hide();
    tk_->call({"raise", ".other"});
    tk_->call({"focus", "-force", ".other"});
    ASSERT_TRUE(pump_until(*tk_, [&] { return tk_->call({"winfo", "ismapped", "."}) == "0"; }));
  }
  bool main_shown_on_top_with_focus() {
    if (tk_->call({"winfo", "ismapped", "."}) != "1") return false;
    const std::vector<std::string> order = tk_->call_list({"wm", "stackorder", "."});
    const std::string focus = tk_->call({"focus"});
    return !order.empty() && order.back() == "." && (focus == "." || focus.rfind(".e", 0) == 0);
  }
  bool menu_mapped() {
    return tk_->call({"winfo", "exists", kMenu}) == "1" &&
           tk_->call({"winfo", "ismapped", kMenu}) == "1";
  }
  // Opens the menu with a right click on the icon.
  void open_menu() {
    move_to_icon();
    xdotool(*tk_, {"click", "3"});
    ASSERT_TRUE(pump_until(*tk_, [&] { return menu_mapped(); })) << "no menu";
  }
  // The screen position of the middle of menu entry `index`.
  std::pair<long long, long long> entry_centre(int index) {
    const long long top = tk_->call_int({kMenu, "yposition", index});
    const long long bottom = index + 1 < tk_->call_int({kMenu, "index", "last"}) + 1
                                 ? tk_->call_int({kMenu, "yposition", index + 1})
                                 : tk_->call_int({"winfo", "height", kMenu});
    return {tk_->call_int({"winfo", "rootx", kMenu}) + 20,
            tk_->call_int({"winfo", "rooty", kMenu}) + (top + bottom) / 2};
  }
  // Saves a picture of the screen when ARDYX_TRAY_SCREENSHOTS names a directory (for the docs).
  void screenshot(const std::string& name) {
    const char* dir = std::getenv("ARDYX_TRAY_SCREENSHOTS");
    if (dir == nullptr) return;
    pid_t pid = spawn({"import", "-window", "root", std::string(dir) + "/" + name}, nullptr);
    int status = 0;
    pump_until(*tk_, [&] { return pid <= 0 || ::waitpid(pid, &status, WNOHANG) == pid; });
  }

  XSession session_;
  std::optional<tk::Interp> tk_;
  Recorder rec_;
  std::optional<TrayIcon> tray_;
};

TEST_F(DockedTray, IconIsEmbeddedInTheTrayWithItsTip) {
  // The icon's real window is a child of trayer's, not of the root: it is embedded.
  const std::vector<long long> b = ints(*tk_, {kIcon, "bbox"});
  EXPECT_EQ(b[2] - b[0] + 1, 22);
  EXPECT_GT(b[0], 700);  // trayer sits at the top right of the 800 px screen
  EXPECT_LT(b[1], 32);
  EXPECT_EQ(tray_->nid->tip, "Ardyx安全卫士 - 保护中");
  EXPECT_EQ(tray_->nid->callback_message, 0x0414u);
  EXPECT_EQ(tray_->nid->id, 0u);
  EXPECT_EQ(*tray_->hwnd, kIcon);

  // Resting the pointer on the icon shows the tip next to it; leaving hides it.
  move_to_icon();
  ASSERT_TRUE(pump_until(*tk_, [&] {
    return tk_->call({"winfo", "exists", kTip}) == "1" &&
           tk_->call({"winfo", "ismapped", kTip}) == "1";
  })) << "no tip";
  EXPECT_EQ(tk_->call({std::string(kTip) + ".text", "cget", "-text"}), kTrayTip);
  screenshot("tray-icon.png");
  xdotool(*tk_, {"mousemove", "400", "400"});
  EXPECT_TRUE(pump_until(*tk_, [&] { return tk_->call({"winfo", "ismapped", kTip}) == "0"; }));
  EXPECT_EQ(rec_.shows, 0);
}

TEST_F(DockedTray, ANewTipIsShownFromTheNextRestOnTheIcon) {
  tray_->set_tip("Ardyx安全卫士 - 实时保护已关闭");
  EXPECT_EQ(tray_->nid->tip, "Ardyx安全卫士 - 实时保护已关闭");
  move_to_icon();
  ASSERT_TRUE(pump_until(*tk_, [&] {
    return tk_->call({"winfo", "exists", kTip}) == "1" &&
           tk_->call({"winfo", "ismapped", kTip}) == "1";
  })) << "no tip";
  EXPECT_EQ(tk_->call({std::string(kTip) + ".text", "cget", "-text"}),
            "Ardyx安全卫士 - 实时保护已关闭");
}

TEST_F(DockedTray, LeftReleaseShowsTheHiddenWindowRaisedAndFocused) {
  hide_main();
  move_to_icon();
  xdotool(*tk_, {"click", "1"});
  EXPECT_TRUE(pump_until(*tk_, [&] { return main_shown_on_top_with_focus(); }));
  EXPECT_EQ(rec_.shows, 1);

  // Already visible but covered and without the focus: raised and focused again.
  tk_->call({"raise", ".other"});
  tk_->call({"focus", "-force", ".other"});
  pump_for(*tk_, 200ms);
  ASSERT_FALSE(main_shown_on_top_with_focus());
  xdotool(*tk_, {"click", "1"});
  EXPECT_TRUE(pump_until(*tk_, [&] { return main_shown_on_top_with_focus(); }));
  EXPECT_EQ(rec_.shows, 2);

  // A double click is two releases.
  xdotool(*tk_, {"click", "--repeat", "2", "--delay", "80", "1"});
  EXPECT_TRUE(pump_until(*tk_, [&] { return rec_.shows == 4; }));
  EXPECT_FALSE(menu_mapped());
  EXPECT_EQ(rec_.exits, 0);
}

TEST_F(DockedTray, PressMotionAndMiddleButtonDoNothing) {
  hide_main();
  move_to_icon();
  xdotool(*tk_, {"mousedown", "1"});
  pump_for(*tk_, 300ms);
  EXPECT_EQ(rec_.shows, 0);
  // Released away from the icon: not a release over it.
  xdotool(*tk_, {"mousemove", "400", "400"});
  xdotool(*tk_, {"mouseup", "1"});
  xdotool(*tk_, {"mousedown", "3"});
  xdotool(*tk_, {"mousemove", "400", "450"});
  xdotool(*tk_, {"mouseup", "3"});
  move_to_icon();
  const auto [x, y] = icon_centre();
  xdotool(*tk_, {"mousemove", std::to_string(x + 3), std::to_string(y + 2)});
  xdotool(*tk_, {"click", "2"});
  pump_for(*tk_, 300ms);
  EXPECT_EQ(rec_.shows, 0);
  EXPECT_EQ(rec_.exits, 0);
  EXPECT_FALSE(menu_mapped());
  EXPECT_EQ(tk_->call({"winfo", "ismapped", "."}), "0");
}

TEST_F(DockedTray, RightReleaseOpensTheMenuAtThePointer) {
  hide_main();
  open_menu();
  screenshot("tray-menu.png");
  const std::vector<long long> pointer = ints(*tk_, {"winfo", "pointerxy", "."});
  const long long mx = tk_->call_int({"winfo", "rootx", kMenu});
  const long long my = tk_->call_int({"winfo", "rooty", kMenu});
  const long long mw = tk_->call_int({"winfo", "width", kMenu});
  const long long mh = tk_->call_int({"winfo", "height", kMenu});
  // At the right edge the menu opens to the pointer's left, below it, with a corner next to
  // the pointer and the pointer itself outside.
  EXPECT_EQ(mx + mw, pointer[0]);
  EXPECT_EQ(my, pointer[1] + 1);
  EXPECT_FALSE(pointer[0] >= mx && pointer[0] < mx + mw && pointer[1] >= my &&
               pointer[1] < my + mh);

  // Dark, in the main window's palette.
  const Palette palette;
  EXPECT_EQ(tk_->call({kMenu, "cget", "-background"}), palette.card);
  EXPECT_EQ(tk_->call({kMenu, "cget", "-foreground"}), palette.text);
  EXPECT_EQ(tk_->call({kMenu, "cget", "-activebackground"}), palette.accent);
  EXPECT_EQ(tk_->call({kMenu, "cget", "-activeforeground"}), palette.text);

  ASSERT_EQ(tk_->call_int({kMenu, "index", "last"}), 2);
  EXPECT_EQ(tk_->call({kMenu, "entrycget", 0, "-label"}), "显示主界面");
  EXPECT_EQ(tk_->call({kMenu, "type", 1}), "separator");
  EXPECT_EQ(tk_->call({kMenu, "entrycget", 2, "-label"}), "退出程序");
  EXPECT_EQ(rec_.shows, 0);
  xdotool(*tk_, {"key", "Escape"});
  EXPECT_TRUE(pump_until(*tk_, [&] { return !menu_mapped(); }));
}

TEST_F(DockedTray, MenuCommandsAndDismissal) {
  struct Case {
    const char* name;
    int entry;            // the entry clicked, or -1
    const char* gesture;  // otherwise: "escape" or "elsewhere"
    int shows;
    int exits;
  };
  const Case cases[] = {
      {"show", 0, "", 1, 0},
      {"exit", 2, "", 0, 1},
      {"escape", -1, "escape", 0, 0},
      {"click elsewhere", -1, "elsewhere", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_ = {};
    hide_main();
    open_menu();
    if (c.entry >= 0) {
      const auto [x, y] = entry_centre(c.entry);
      xdotool(*tk_, {"mousemove", std::to_string(x), std::to_string(y)});
      xdotool(*tk_, {"click", "1"});
    } else if (std::string(c.gesture) == "escape") {
      xdotool(*tk_, {"key", "Escape"});
    } else {
      xdotool(*tk_, {"mousemove", "600", "500"});
      xdotool(*tk_, {"click", "1"});
    }
    EXPECT_TRUE(pump_until(*tk_, [&] { return !menu_mapped(); }));
    pump_for(*tk_, 200ms);
    EXPECT_EQ(rec_.shows, c.shows);
    EXPECT_EQ(rec_.exits, c.exits);
    EXPECT_EQ(tk_->call({"winfo", "ismapped", "."}), c.shows ? "1" : "0");
    if (c.shows) {
      EXPECT_TRUE(main_shown_on_top_with_focus());
    }
    // The menu is released once closed; the next right click builds a new one.
    EXPECT_TRUE(pump_until(*tk_, [&] { return tk_->call({"winfo", "exists", kMenu}) == "0"; }));
  }
}

TEST_F(DockedTray, CleanupRemovesTheIconAndToleratesRepeats) {
  tray_->cleanup();
  EXPECT_EQ(tk_->call({"winfo", "exists", kIcon}), "0");
  EXPECT_FALSE(tray_->has_icon());
  tray_->cleanup();  // the widget is gone already: the failure is ignored
  tray_->hide();
  EXPECT_EQ(tk_->call({"wm", "state", "."}), "withdrawn");
}

// The window procedure's dispatch, without the pointer: other messages and other mouse values
// pass through to the default procedure untouched.
TEST_F(DockedTray, WindowProcedureActsOnlyOnTheCallbackMessage) {
  struct Case {
    unsigned msg;
    std::intptr_t lparam;
    int shows;
    bool menu;
  };
  const Case cases[] = {
      {kTrayCallbackMessage, kWmLButtonUp, 1, false},
      {kTrayCallbackMessage, kWmRButtonUp, 0, true},
      {kTrayCallbackMessage, 0x0201 /* WM_LBUTTONDOWN */, 0, false},
      {kTrayCallbackMessage, 0x0200 /* WM_MOUSEMOVE */, 0, false},
      {kTrayCallbackMessage, 0x0208 /* WM_MBUTTONUP */, 0, false},
      {kWmUser + 21, kWmLButtonUp, 0, false},
      {kWmLButtonUp, kWmLButtonUp, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.msg << " " << c.lparam);
    rec_ = {};
    EXPECT_EQ(tray_->_wnd_proc(*tray_->hwnd, c.msg, 0, c.lparam), 0);
    pump_for(*tk_, 100ms);
    EXPECT_EQ(rec_.shows, c.shows);
    EXPECT_EQ(menu_mapped(), c.menu);
    if (c.menu) {
      xdotool(*tk_, {"key", "Escape"});
      EXPECT_TRUE(pump_until(*tk_, [&] { return !menu_mapped(); }));
    }
  }
}

// The tray on the screen's bottom edge, where a menu opened at the pointer has no room below it.
class BottomTray : public DockedTray {
 protected:
  BottomTray() : DockedTray("bottom") {}
};

TEST_F(BottomTray, TheMenuNeverOpensWithAnItemUnderThePointer) {
  // The next click where the menu was opened, with either button, only closes the menu.
  for (const char* button : {"1", "3"}) {
    SCOPED_TRACE(button);
    rec_ = {};
    hide_main();
    open_menu();
    const std::vector<long long> pointer = ints(*tk_, {"winfo", "pointerxy", "."});
    ASSERT_GT(pointer[1], 560);  // the icon is on the bottom edge of the 600 px screen
    const long long mx = tk_->call_int({"winfo", "rootx", kMenu});
    const long long my = tk_->call_int({"winfo", "rooty", kMenu});
    const long long mw = tk_->call_int({"winfo", "width", kMenu});
    const long long mh = tk_->call_int({"winfo", "height", kMenu});
    const bool under_pointer =
        pointer[0] >= mx && pointer[0] < mx + mw && pointer[1] >= my && pointer[1] < my + mh;
    EXPECT_FALSE(under_pointer) << "menu at " << mx << "," << my << " " << mw << "x" << mh;
    EXPECT_GE(my, 0);
    EXPECT_LE(my + mh, 600);
    if (std::string(button) == "1") screenshot("tray-menu-bottom.png");

    xdotool(*tk_, {"click", button});
    EXPECT_TRUE(pump_until(*tk_, [&] { return !menu_mapped(); }));
    pump_for(*tk_, 200ms);
    EXPECT_EQ(rec_.exits, 0);
    EXPECT_EQ(rec_.shows, 0);
    EXPECT_EQ(tk_->call({"winfo", "ismapped", "."}), "0");
  }
}

// The usual state of a program hidden to the tray: another program has the keyboard focus.
TEST_F(BottomTray, EscapeClosesTheMenuWhileAnotherProgramHasTheFocus) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window other = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  XMapWindow(d, other);
  XSync(d, False);
  // The program's only window is hidden, as in the program.
  tk_->call({"destroy", ".other"});
  tray_->hide();
  ASSERT_TRUE(pump_until(*tk_, [&] { return tk_->call({"winfo", "ismapped", "."}) == "0"; }));
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  XSync(d, False);
  pump_for(*tk_, 200ms);
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(d, &focused, &revert);
  ASSERT_EQ(focused, other);
  ASSERT_EQ(tk_->call({"focus"}), "");

  open_menu();
  xdotool(*tk_, {"key", "Escape"});
  EXPECT_TRUE(pump_until(
      *tk_, [&] { return !menu_mapped(); }, 3s));
  EXPECT_EQ(rec_.exits, 0);
  EXPECT_EQ(rec_.shows, 0);
  XDestroyWindow(d, other);
  XCloseDisplay(d);
}

TEST(PopupMenuOrigin, BesideThePointerOnTheScreenNeverUnderIt) {
  struct Case {
    const char* name;
    int px, py;  // the pointer
    int x, y;    // the menu's expected top left corner, for a 90 x 60 menu on 800 x 600
  };
  const Case cases[] = {
      {"room everywhere", 100, 100, 101, 101},
      {"bottom edge", 100, 590, 101, 530},
      {"right edge", 790, 100, 700, 101},
      {"bottom right corner", 799, 599, 709, 539},
      {"top left corner", 0, 0, 1, 1},
      {"just fits below", 100, 539, 101, 540},
      {"one pixel short below", 100, 540, 101, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(popup_menu_origin(c.px, c.py, 90, 60, 800, 600), std::make_pair(c.x, c.y));
  }
  // A screen too low for the menu above or below the pointer: beside it, kept on the screen.
  EXPECT_EQ(popup_menu_origin(100, 30, 90, 60, 800, 70), std::make_pair(101, 0));
}

// Desktops without a notification area: the flag stays off and nothing is created.
class NoTray : public ::testing::Test {};

TEST_F(NoTray, WithoutATrayManagerTheFlagIsOffAndNothingIsCreated) {
  XSession session(false);
  ASSERT_TRUE(session.ready(false));
  tk::Interp tk("ardyx_tray_test");
  SETTLE_HAS_WIN32_OR_SKIP(tk, false);
  int calls = 0;
  TrayIcon tray(
      tk, [&] { ++calls; }, [&] { ++calls; }, ARDYX_ICONS_DIR);
  EXPECT_FALSE(tray.hwnd.has_value());
  EXPECT_FALSE(tray.nid.has_value());
  EXPECT_FALSE(tray.has_icon());
  EXPECT_EQ(tk.call({"winfo", "exists", kIcon}), "0");
  tray.cleanup();
  // hide and show still work on the window.
  tray.hide();
  EXPECT_EQ(tk.call({"wm", "state", "."}), "withdrawn");
  tray.show();
  EXPECT_EQ(tk.call({"wm", "state", "."}), "normal");
  EXPECT_EQ(calls, 0);
}

TEST_F(NoTray, WithoutTktrayTheProbeIsFalseEvenWithATrayManager) {
  XSession session(true);
  ASSERT_TRUE(session.ready(true));
  tk::Interp tk("ardyx_tray_test");
  // An installation without the extension: Tcl can find no package index that offers it.
  tk.eval_literal("package forget tktray; set ::auto_path {}");
  SETTLE_HAS_WIN32_OR_SKIP(tk, false);
  TrayIcon tray(
      tk, [] {}, [] {}, ARDYX_ICONS_DIR);
  EXPECT_FALSE(tray.hwnd.has_value());
  EXPECT_EQ(tk.call({"winfo", "exists", kIcon}), "0");
}

TEST_F(NoTray, ATrayManagerThatLeftBeforeTheStartFindsNoTray) {
  XSession session(true);
  ASSERT_TRUE(session.ready(true));
  tk::Interp tk("ardyx_tray_test");
  EXPECT_TRUE(tray_available(tk));
  session.stop_tray();
  ASSERT_TRUE(pump_until(tk, [&] { return !session.tray_owned(); }));
  EXPECT_FALSE(tray_available(tk));
}

TEST(TrayCreationFailure, MissingIconImagesWriteTheDiagnosticAndNothingElseBreaks) {
  XSession session(true);
  ASSERT_TRUE(session.ready(true));
  tk::Interp tk("ardyx_tray_test");
  SETTLE_HAS_WIN32_OR_SKIP(tk, true);
  testing::TempDir empty;  // holds no icon images
  ::testing::internal::CaptureStdout();
  TrayIcon tray(
      tk, [] {}, [] {}, empty.path());
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("[Tray] 创建失败: ", 0), 0u) << out;
  EXPECT_NE(out.find("ardyx-22.png"), std::string::npos) << out;  // the failure's own text
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  // What was made before the failure stays; no icon is shown.
  EXPECT_TRUE(tray.hwnd.has_value());
  EXPECT_FALSE(tray.nid.has_value());
  EXPECT_FALSE(tray.has_icon());
  pump_for(tk, 300ms);
  EXPECT_EQ(tk.call({kIcon, "docked"}), "0");
  tray.cleanup();
  tray.hide();
  EXPECT_EQ(tk.call({"wm", "state", "."}), "withdrawn");
  tray.show();
  EXPECT_EQ(tk.call({"wm", "state", "."}), "normal");
}

}  // namespace
}  // namespace ardyx
