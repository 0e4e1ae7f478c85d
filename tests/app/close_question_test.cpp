// The close button where no tray exists but a window manager does (an X server of the test's
// own with openbox, no tray manager, no session bus): it asks once whether to exit or minimise.
// Without a window manager nothing could give a minimised window back, and the close button
// exits as before (main_window_test's CloseButtonWithoutTrayEndsTheProcessWithStatusZero).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capabilities.h"
#include "app/main_window.h"
#include "app/tray_backend.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "tk/interp.h"

// Xlib last: its macros disturb the headers above.
#include "support/x_session.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;

class CloseQuestion : public ::testing::Test {
 protected:
  testing::XSession x{false};
  testing::TempDir dir;
  std::string tmp = [this] {
    std::filesystem::create_directories(testing::fs_path(dir / "tmp"));
    return dir / "tmp";
  }();
  testing::ScopedTempDirEnv tmpdir{tmp};
  testing::ScopedCwd cwd{dir.path()};
  // No session bus: no watcher can be found, nor a notification service.
  testing::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str()};
  std::unique_ptr<testing::Program> wm;

  bool wm_owned() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    const bool owned = XGetSelectionOwner(d, XInternAtom(d, "WM_S0", False)) != None;
    XCloseDisplay(d);
    return owned;
  }

  bool start_wm() {
    const std::string run = dir / "openbox";
    std::filesystem::create_directories(testing::fs_path(run));
    wm = std::make_unique<testing::Program>("/usr/bin/openbox", run, tmp);
    return testing::wait_for([&] { return wm_owned(); });
  }
};

// Cancel leaves the window as it is and asks again at the next close; "否" minimises it and is
// kept for the rest of the run: the next close minimises without asking.
TEST_F(CloseQuestion, AskedOnceWhereNoTrayExistsAndMinimisingIsKept) {
  ASSERT_TRUE(x.ready(false));
  ASSERT_TRUE(start_wm());
  settle_has_win32([] { return false; });
  tk::Interp tk;
  MainWindow window(tk);
  ASSERT_FALSE(window.tray.has_value());
  EXPECT_TRUE(close_may_minimise(tk));
  testing::pump_until(
      tk,
      [&] {
        return tk.call({"winfo", "ismapped", "."}) == "1";
      },
      10s);

  // After the window's own dialogs: a recorder in tk_messageBox's place.
  std::vector<tk::Args> asked;
  std::vector<std::string> answers = {"cancel", "no"};
  tk::Command recorder = tk.command([&](const tk::Args& args) -> std::string {
    asked.push_back(args);
    std::string answer = answers.empty() ? "yes" : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    return answer;
  });
  tk.call({"interp", "alias", "", "tk_messageBox", "", recorder.name()});
  const std::string close = tk.call({"wm", "protocol", ".", "WM_DELETE_WINDOW"});

  tk.call({close});
  ASSERT_EQ(asked.size(), 1u);
  const auto option = [](const tk::Args& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); i += 2)
      if (args[i] == name) return args[i + 1];
    return std::string();
  };
  EXPECT_EQ(option(asked[0], "-type"), "yesnocancel");
  EXPECT_EQ(option(asked[0], "-title"), "确认");
  EXPECT_NE(option(asked[0], "-message").find("是: 退出程序\n否: 最小化窗口"), std::string::npos);
  testing::pump_for(tk, 100ms);
  EXPECT_EQ(tk.call({"wm", "state", "."}), "normal");

  tk.call({close});
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(testing::pump_until(
      tk,
      [&] {
        return tk.call({"wm", "state", "."}) == "iconic";
      },
      10s));

  tk.call({"wm", "deiconify", "."});
  ASSERT_TRUE(testing::pump_until(
      tk,
      [&] {
        return tk.call({"wm", "state", "."}) == "normal";
      },
      10s));
  tk.call({close});
  EXPECT_EQ(asked.size(), 2u);  // not asked again
  EXPECT_TRUE(testing::pump_until(
      tk,
      [&] {
        return tk.call({"wm", "state", "."}) == "iconic";
      },
      10s));
  // Nothing of this is an entry of the log: the program runs on.
  window.activity_log->flush();
  EXPECT_EQ(testing::read_file(dir / "scan_logs.json").find("正在关闭"), std::string::npos);
}

}  // namespace
}  // namespace ardyx
