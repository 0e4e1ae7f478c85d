// The program's tray on a desktop with a StatusNotifierWatcher and no XEmbed tray: a private
// session bus (the test process runs under dbus-run-session with the tests' own bus
// configuration), an X server of the test's own without a tray manager, and a watcher: Debian's
// status-notifier-watcher, or the tests' fake_sni_watcher where a test needs the watcher to
// misbehave as real ones do at their start. The test then plays the desktop's host: it reads the
// item and its menu and sends what a click sends.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bus_client.h"
#include "support/program.h"
#include "support/temp_dir.h"

// Xlib last: its macros disturb the headers above.
#include <X11/Xutil.h>

#include "support/x_session.h"

namespace ardyx {
namespace {

using namespace std::chrono_literals;
using testing::BusClient;
using testing::Program;
using testing::TempDir;
using testing::wait_for;

bool mapped(Display* d, Window w) {
  XWindowAttributes a{};
  return w != 0 && XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable;
}

// The first window below `w` whose WM_CLASS instance or class name is `name`.
Window find_window(Display* d, Window w, const std::string& name) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) != 0) {
    const bool match =
        (hint.res_name && name == hint.res_name) || (hint.res_class && name == hint.res_class);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (match) return w;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count && found == 0; ++i) found = find_window(d, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

// The mapped override-redirect windows on the root: menus.
int popups(Display* d) {
  int n = 0;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable &&
          a.override_redirect)
        ++n;
    }
    if (children) XFree(children);
  }
  return n;
}

void send_close(Display* d, Window w) {
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = w;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, w, False, NoEventMask, &close);
  XFlush(d);
}

nlohmann::json log_entries(const std::string& file) {
  auto parsed = nlohmann::json::parse(testing::read_file(file), nullptr, false);
  return parsed.is_array() ? parsed : nlohmann::json::array();
}

// One entry of a dbusmenu layout.
struct MenuEntry {
  int id = 0;
  std::string label;
  std::string type;
};

// Reads the a{sv} of an entry: its label and type.
void read_entry_properties(sd_bus_message* m, MenuEntry* e) {
  sd_bus_message_enter_container(m, 'a', "{sv}");
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    const std::string k = key;
    const char* contents = nullptr;
    char type = 0;
    sd_bus_message_peek_type(m, &type, &contents);
    if ((k == "label" || k == "type") && std::string(contents) == "s") {
      const char* value = nullptr;
      sd_bus_message_read(m, "v", "s", &value);
      (k == "label" ? e->label : e->type) = value;
    } else {
      sd_bus_message_skip(m, "v");
    }
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
}

// GetLayout(0, -1, []): the root's children, in order.
std::vector<MenuEntry> menu_layout(BusClient& bus, const std::string& item) {
  std::vector<MenuEntry> out;
  sd_bus_message* reply =
      bus.call(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", "iias", 0, -1, 0);
  if (reply == nullptr) return out;
  unsigned revision = 0;
  sd_bus_message_read(reply, "u", &revision);
  sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
  int root_id = -1;
  sd_bus_message_read(reply, "i", &root_id);
  sd_bus_message_skip(reply, "a{sv}");
  sd_bus_message_enter_container(reply, 'a', "v");
  while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    MenuEntry e;
    sd_bus_message_read(reply, "i", &e.id);
    read_entry_properties(reply, &e);
    sd_bus_message_skip(reply, "av");
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
    out.push_back(e);
  }
  sd_bus_message_unref(reply);
  return out;
}

bool menu_event(BusClient& bus, const std::string& item, int id) {
  sd_bus_message* reply = bus.call(item, "/MenuBar", "com.canonical.dbusmenu", "Event", "isvu", id,
                                   "clicked", "s", "", 0u);
  sd_bus_message_unref(reply);
  return reply != nullptr;
}

bool item_call(BusClient& bus, const std::string& item, const char* method) {
  sd_bus_message* reply =
      bus.call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, "ii", 40, 30);
  sd_bus_message_unref(reply);
  return reply != nullptr;
}

// The items Debian's watcher lists as registered.
std::vector<std::string> registered_items(BusClient& bus) {
  std::vector<std::string> out;
  sd_bus_message* reply =
      bus.property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                   "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems", "as");
  if (reply == nullptr) return out;
  char** list = nullptr;
  if (sd_bus_message_read_strv(reply, &list) >= 0) {
    for (char** p = list; p && *p; ++p) {
      out.emplace_back(*p);
      free(*p);
    }
    free(list);
  }
  sd_bus_message_unref(reply);
  return out;
}

class TraySniProgram : public ::testing::Test {
 protected:
  testing::XSession x{false};
  TempDir dir;
  std::string tmp = [this] {
    std::filesystem::create_directories(testing::fs_path(dir / "tmp"));
    return dir / "tmp";
  }();
  std::string log = dir / "scan_logs.json";
  BusClient bus;

  // A process started in a folder of its own under the test's, so its output files stay apart.
  std::unique_ptr<Program> start(const std::string& name, const std::string& exe,
                                 const std::vector<std::string>& args = {}) {
    const std::string cwd = dir / name;
    std::filesystem::create_directories(testing::fs_path(cwd));
    return std::make_unique<Program>(exe, cwd, tmp, true, args);
  }

  bool watcher_up() {
    return wait_for([&] { return bus.has_owner("org.kde.StatusNotifierWatcher"); });
  }
};

// The icon registers with the watcher; its menu has the two commands of the XEmbed and Windows
// menus, under their identifiers; the close button hides the window as where an XEmbed tray
// exists; the menu's first command shows it again and its last ends the program as its own exit
// does.
TEST_F(TraySniProgram, TheIconRegistersAndItsMenuShowsTheWindowAndExits) {
  ASSERT_TRUE(x.ready(false));
  ASSERT_TRUE(bus.ok());
  auto watcher = start("watcher", "/usr/bin/status-notifier-watcher");
  ASSERT_TRUE(watcher_up());
  Program program(ARDYX_PROGRAM, dir.path(), tmp);

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window main = 0;
  std::vector<std::string> items;
  ASSERT_TRUE(wait_for([&] {
    main = find_window(d, DefaultRootWindow(d), "norvek_antivirus");
    items = registered_items(bus);
    return mapped(d, main) && !items.empty() && log_entries(log).size() == 3;
  })) << program.stdout_text()
      << program.stderr_text();
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program.pid()) + "-1";
  EXPECT_EQ(items, std::vector<std::string>{item});

  // What a host reads: the menu, the tip and the image.
  const std::vector<MenuEntry> menu = menu_layout(bus, item);
  ASSERT_EQ(menu.size(), 3u) << bus.last_error;
  EXPECT_EQ(menu[0].id, 1000);
  EXPECT_EQ(menu[0].label, "显示主界面");
  EXPECT_EQ(menu[1].type, "separator");
  EXPECT_EQ(menu[2].id, 1001);
  EXPECT_EQ(menu[2].label, "退出程序");
  {
    sd_bus_message* tip = bus.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                       "ToolTip", "(sa(iiay)ss)");
    ASSERT_NE(tip, nullptr);
    const char* title = nullptr;
    sd_bus_message_enter_container(tip, 'r', "sa(iiay)ss");
    sd_bus_message_skip(tip, "sa(iiay)");
    sd_bus_message_read(tip, "s", &title);
    EXPECT_STREQ(title, "Ardyx安全卫士 - 保护中");
    sd_bus_message_unref(tip);
  }
  {
    sd_bus_message* icon = bus.property(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                        "IconPixmap", "a(iiay)");
    ASSERT_NE(icon, nullptr);
    int w = 0, h = 0;
    const void* pixels = nullptr;
    size_t size = 0;
    sd_bus_message_enter_container(icon, 'a', "(iiay)");
    ASSERT_GT(sd_bus_message_enter_container(icon, 'r', "iiay"), 0);
    sd_bus_message_read(icon, "ii", &w, &h);
    sd_bus_message_read_array(icon, 'y', &pixels, &size);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    ASSERT_EQ(size, 64u * 64u * 4u);
    // The shield: clear corners, an opaque middle (ARGB: alpha first).
    const auto* argb = static_cast<const unsigned char*>(pixels);
    EXPECT_EQ(argb[0], 0);
    EXPECT_EQ(argb[(32 * 64 + 32) * 4], 255);
    sd_bus_message_unref(icon);
  }

  send_close(d, main);
  ASSERT_TRUE(wait_for([&] { return !mapped(d, main); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(program.running());
  EXPECT_EQ(log_entries(log).size(), 3u);

  ASSERT_TRUE(menu_event(bus, item, 1000)) << bus.last_error;
  ASSERT_TRUE(wait_for([&] { return mapped(d, main); }));

  ASSERT_TRUE(menu_event(bus, item, 1001)) << bus.last_error;
  const std::optional<int> status = program.wait_exit(10s);
  XCloseDisplay(d);
  ASSERT_TRUE(status.has_value()) << "the program did not end";
  EXPECT_TRUE(testing::exited_normally(*status) && testing::exit_code(*status) == 0);
  const auto entries = log_entries(log);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries.back()["message"], "正在关闭...");
  EXPECT_EQ(program.stderr_text(), "");
}

// A watcher that owns its name before its object exists answers the first registrations with
// UnknownObject: the icon registers once the object is there. A watcher that starts again (a
// restarted desktop shell) gets the icon registered again. A host's Activate shows the window;
// its ContextMenu (a host that does not draw dbusmenu menus) opens the program's own menu.
TEST_F(TraySniProgram, TheIconRegistersWithALateWatcherAndAgainWithANewOne) {
  ASSERT_TRUE(x.ready(false));
  ASSERT_TRUE(bus.ok());
  auto watcher = start("watcher1", ARDYX_FAKE_WATCHER, {"--export-after", "400"});
  ASSERT_TRUE(watcher_up());
  Program program(ARDYX_PROGRAM, dir.path(), tmp);
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(program.pid()) + "-1";
  ASSERT_TRUE(wait_for([&] {
    return watcher->stdout_text().find("registered " + item + "\n") != std::string::npos;
  })) << watcher->stdout_text()
      << program.stdout_text() << program.stderr_text();

  watcher.reset();
  ASSERT_TRUE(wait_for([&] { return !bus.has_owner("org.kde.StatusNotifierWatcher"); }));
  watcher = start("watcher2", ARDYX_FAKE_WATCHER);
  ASSERT_TRUE(wait_for([&] {
    return watcher->stdout_text().find("registered " + item + "\n") != std::string::npos;
  })) << watcher->stdout_text()
      << program.stdout_text();

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window main = 0;
  ASSERT_TRUE(wait_for([&] {
    main = find_window(d, DefaultRootWindow(d), "norvek_antivirus");
    return mapped(d, main) && log_entries(log).size() == 3;
  }));
  send_close(d, main);
  ASSERT_TRUE(wait_for([&] { return !mapped(d, main); }));
  ASSERT_TRUE(item_call(bus, item, "Activate")) << bus.last_error;
  ASSERT_TRUE(wait_for([&] { return mapped(d, main); }));
  // The middle button does nothing.
  ASSERT_TRUE(item_call(bus, item, "SecondaryActivate")) << bus.last_error;
  const int before = popups(d);
  ASSERT_TRUE(item_call(bus, item, "ContextMenu")) << bus.last_error;
  EXPECT_TRUE(wait_for([&] { return popups(d) > before; })) << "no menu opened";
  XCloseDisplay(d);
  EXPECT_TRUE(program.running());
}

}  // namespace
}  // namespace ardyx
