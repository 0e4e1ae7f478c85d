// Desktop notifications on Linux, with the real parts: a private session bus (the test process
// runs under dbus-run-session with the tests' own bus configuration, which starts nothing by
// bus activation), a real notification daemon, dunst, on an X server of the test's own, and
// dunstctl to read what it received.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bus_client.h"
#include "app/notifier.h"
#include "support/program.h"
#include "support/temp_dir.h"
#include "support/tk_harness.h"
#include "support/x_session.h"
#include "tk/interp.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::string appname, summary, body;
};

class NotifierTest : public ::testing::Test {
 protected:
  testing::XSession x{false};
  testing::TempDir dir;
  std::string tmp = [this] {
    std::filesystem::create_directories(testing::fs_path(dir / "tmp"));
    return dir / "tmp";
  }();
  testing::BusClient client;
  tk::Interp tk;
  std::optional<testing::Program> dunst;
  int dunst_runs = 0;

  // Starts dunst with a configuration of its own (`markup`: "full" announces body-markup, "no"
  // does not); true once it owns the notification service's name.
  bool start_dunst(const std::string& markup) {
    const std::string run = dir / ("dunst" + std::to_string(++dunst_runs));
    std::filesystem::create_directories(testing::fs_path(run));
    std::ofstream(testing::fs_path(run + "/dunstrc"))
        << "[global]\n    markup = " << markup << "\n";
    dunst.emplace("/usr/bin/dunst", run, tmp, true,
                  std::vector<std::string>{"-config", run + "/dunstrc"});
    return testing::wait_for([&] { return client.has_owner("org.freedesktop.Notifications"); });
  }

  void stop_dunst() {
    dunst.reset();
    testing::wait_for([&] { return !client.has_owner("org.freedesktop.Notifications"); });
  }

  int displayed() {
    const std::string n = testing::command_output("dunstctl count displayed 2>/dev/null");
    return n.empty() ? -1 : std::stoi(n);
  }

  // What dunst received, oldest first: the notifications on the screen are closed, which moves
  // them into its history.
  std::vector<Received> received() {
    testing::command_output("dunstctl close-all");
    testing::wait_for([&] { return displayed() == 0; });
    const auto history =
        nlohmann::json::parse(testing::command_output("dunstctl history"), nullptr, false);
    std::vector<Received> out;
    if (history.is_discarded() || !history.contains("data")) return out;
    for (const auto& list : history["data"]) {
      for (const auto& n : list) {
        out.push_back({n["appname"]["data"], n["summary"]["data"], n["body"]["data"]});
      }
    }
    std::reverse(out.begin(), out.end());  // dunst lists the newest first
    return out;
  }
};

// The message arrives with the program's name, in Chinese as sent. A server that reads the body
// as markup gets the file name's <, > and & escaped, so that it shows them as they are; one that
// does not gets the text unchanged.
TEST_F(NotifierTest, AMessageReachesTheDaemonAndShowsAFileNameAsItIs) {
  ASSERT_TRUE(x.ready(false));
  ASSERT_TRUE(client.ok());
  const std::string body = "/home/用户/下载/<b>a&b</b>.sh: 恶意软件.md5";
  const struct {
    const char* markup;
    std::string expected_body;
  } cases[] = {
      {"full", "/home/用户/下载/&lt;b&gt;a&amp;b&lt;/b&gt;.sh: 恶意软件.md5"},
      {"no", body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.markup);
    ASSERT_TRUE(start_dunst(c.markup));
    std::unique_ptr<Notifier> notifier = make_desktop_notifier(tk, nullptr);
    notifier->notify("发现威胁", body);
    ASSERT_TRUE(testing::pump_until(
        tk, [&] { return displayed() == 1; }, 10s));
    const std::vector<Received> got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].appname, "Ardyx安全卫士");
    EXPECT_EQ(got[0].summary, "发现威胁");
    EXPECT_EQ(got[0].body, c.expected_body);
    stop_dunst();
  }
}

// Without a notification service the message is dropped (the log keeps it), nothing is started
// in its place, and a daemon that comes later shows the next message.
TEST_F(NotifierTest, WithoutADaemonAMessageIsDroppedAndALaterDaemonShowsTheNext) {
  ASSERT_TRUE(x.ready(false));
  ASSERT_TRUE(client.ok());
  std::unique_ptr<Notifier> notifier = make_desktop_notifier(tk, nullptr);
  notifier->notify("第一条", "无人接收");
  testing::pump_for(tk, 500ms);  // time for the service's absence to be answered
  EXPECT_FALSE(client.has_owner("org.freedesktop.Notifications"));

  ASSERT_TRUE(start_dunst("full"));
  notifier->notify("第二条", "有人接收");
  ASSERT_TRUE(testing::pump_until(
      tk, [&] { return displayed() == 1; }, 10s));
  const std::vector<Received> got = received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].summary, "第二条");
}

// Without a session bus at all the notifier is made, and drops every message.
TEST_F(NotifierTest, WithoutASessionBusEveryMessageIsDropped) {
  const testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS",
                                  ("unix:path=" + (dir / "no-bus")).c_str());
  std::unique_ptr<Notifier> notifier = make_desktop_notifier(tk, nullptr);
  ASSERT_NE(notifier, nullptr);
  notifier->notify("发现威胁", "无总线");
  testing::pump_for(tk, 100ms);
  EXPECT_EQ(tk.call({"expr", "1 + 1"}), "2");  // the interpreter goes on
}

}  // namespace
}  // namespace ardyx
