/*
 * Exports two sd-bus objects, the icon's item and its menu, from one heap-allocated State that is
 * the userdata of every handler. The constructor publishes both objects, takes a unique bus name,
 * watches for name owner changes and then registers with the watcher. Hosts read properties and
 * the menu layout from State. Clicks come in as method calls and are posted to the event loop
 * before they reach the callbacks. Slots and timers hold pointers to State, so its destructor has
 * to cut them off before the bus goes.
 */
#include "app/tray_sni.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/session_bus.h"
#include "platform/diag.h"
#include "tk/interp.h"

namespace ardyx {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// The same in every run, unlike the bus name, which changes with the process and the serial.
constexpr const char* kItemId = "norvek_antivirus";
// Registration retries while the watcher owns its name but has not exported its object yet.
constexpr int kRetryDelayMs = 50;
// With the delay above, 40 tries 50 ms apart give the watcher about two seconds before the failure
// is logged.
constexpr int kMaxRetries = 40;

// Incremented before use, so the first item of the process gets 1. It keeps the names of several
// items in one process apart.
std::atomic<int> g_item_serial{0};

}  // namespace

// One menu entry as dbusmenu shows it: commands keep their identifiers, separators get small
// ones of their own (below every command's), the root is 0.
struct MenuEntry {
  int id = 0;
  bool separator = false;
  std::string label;
};

// Everything the bus handlers need, at an address that stays fixed for the item's life because
// sd-bus holds it as userdata. The bus is declared first so that it is destroyed last.
struct SniItem::State {
  std::unique_ptr<SessionBus> bus;
  // Empty until the name has been granted; the destructor uses that to tell whether there is a
  // name to give up.
  std::string service;
  std::string title;
  std::vector<SniPixmap> icon;
  std::string tip;
  std::vector<MenuEntry> menu;
  Callbacks callbacks;
  // Sent with each layout. It stays at 1, since the entries are not changed after construction.
  std::uint32_t revision = 1;
  bool registered = false;
  int retries = 0;
  sd_bus_slot* item_slot = nullptr;
  sd_bus_slot* menu_slot = nullptr;
  sd_bus_slot* owner_slot = nullptr;
  sd_bus_slot* register_slot = nullptr;
  std::optional<tk::TimerId> retry_timer;
  // A life token for work posted to the event loop: such work holds a weak_ptr to it and does
  // nothing once the token is gone. Bus callbacks do without it, because dropping their slots
  // cancels them.
  std::shared_ptr<State*> self = std::make_shared<State*>(this);

  ~State() {
    // First of all, so that anything already posted through later() finds the token expired.
    self.reset();
    if (retry_timer) bus->interp().cancel_after(*retry_timer);
    // Dropping the slot also cancels a registration reply still on its way, which would otherwise
    // call on_registered with a dead pointer. sd_bus_slot_unref accepts null, so a State whose
    // construction stopped halfway passes through here too.
    sd_bus_slot_unref(register_slot);
    sd_bus_slot_unref(owner_slot);
    sd_bus_slot_unref(menu_slot);
    sd_bus_slot_unref(item_slot);
    // Giving up the name is what tells the hosts that the icon is gone.
    if (!service.empty()) sd_bus_release_name(bus->get(), service.c_str());
  }

  tk::Interp& tk() { return bus->interp(); }

  // Runs `fn` from the event loop, after the bus's dispatch has returned.
  void later(std::function<void()> fn) {
    // The posted function may run after the item is destroyed. Callers can capture a raw State
    // pointer in `fn`, because it is called only while the token is alive.
    std::weak_ptr<State*> weak = self;
    tk().after(0, [weak, fn = std::move(fn)] {
      if (weak.lock() && fn) fn();
    });
  }

  void register_item() {
    // Drops a call still in flight, so that a late reply to an earlier registration cannot change
    // `registered` or start another retry.
    sd_bus_slot_unref(register_slot);
    register_slot = nullptr;
    // Asynchronous, so the UI thread does not wait for the watcher. The outcome arrives in
    // on_registered; a negative result here means only that the call could not be sent.
    const int r = sd_bus_call_method_async(
        bus->get(), &register_slot, kSniWatcherName, kWatcherPath, kSniWatcherName,
        "RegisterStatusNotifierItem", &State::on_registered, this, "s", service.c_str());
    if (r < 0) diag::line("[Tray] 注册失败: " + bus_error_text(r));
  }

  // Receives the watcher's answer. Success sets `registered` and clears the retry count. The three
  // "no such object, method or interface" errors start a timed retry, and any other error is
  // logged, after which only a new owner of the watcher's name leads to another registration.
  static int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    if (e == nullptr) {
      s->registered = true;
      s->retries = 0;
      return 0;
    }
    s->registered = false;
    // The watcher owns its name before its object exists: ask again shortly.
    const bool early = sd_bus_error_has_name(e, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
                       sd_bus_error_has_name(e, SD_BUS_ERROR_UNKNOWN_METHOD) ||
                       sd_bus_error_has_name(e, SD_BUS_ERROR_UNKNOWN_INTERFACE);
    // The count runs across successive retries and is cleared by a success or a new watcher, so
    // each watcher gets its own 40 tries.
    if (early && s->retries < kMaxRetries) {
      ++s->retries;
      // The timer may outlive the item, so it carries the weak token and reaches State through it
      // rather than through `s`.
      std::weak_ptr<State*> weak = s->self;
      s->retry_timer = s->tk().after(kRetryDelayMs, [weak] {
        auto me = weak.lock();
        if (!me) return;
        (*me)->retry_timer.reset();
        (*me)->register_item();
        (*me)->bus->rearm();
      });
      return 0;
    }
    // A D-Bus error always has a name but may lack a message.
    diag::line(std::string("[Tray] 注册失败: ") + (e->message ? e->message : e->name));
    return 0;
  }

  // A new watcher (a restarted desktop shell) knows nothing of the item: register again.
  static int on_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    // An unreadable signal is passed over; returning 0 lets the bus carry on with its other
    // messages.
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    // The match takes owner changes of all names on the bus, so the others are sorted out here.
    if (std::string_view(name) != kSniWatcherName) return 0;
    s->registered = false;
    // An empty new owner means the watcher has left the bus. The item then just counts as
    // unregistered until a later signal brings an owner.
    if (new_owner != nullptr && *new_owner != '\0') {
      s->retries = 0;
      s->register_item();
    }
    return 0;
  }

  // --- org.kde.StatusNotifierItem ---

  static int append_pixmaps(sd_bus_message* m, const std::vector<SniPixmap>& icon) {
    // sd-bus calls return a negative errno on failure. Each step runs only while r is not
    // negative, so the first error skips the rest and is what the caller gets. The writers below
    // use the same chain. An empty `icon` still gives a valid empty array.
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    for (const SniPixmap& p : icon) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiay");
      if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
      // The size is in bytes: a 22 x 22 image takes 22 * 22 * 4 = 1936. It is not compared with
      // width and height here.
      if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // Serves every property in kItemVtable, picking by name. What it appends must have the type
  // declared there, because sd-bus rejects a value that does not fit the signature. The last line
  // therefore suits string properties only, and a new property of another type needs a branch of
  // its own.
  static int get_item_property(sd_bus*, const char*, const char*, const char* property,
                               sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    const std::string_view p = property;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", kItemId);
    if (p == "Title") return sd_bus_message_append(reply, "s", s->title.c_str());
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "WindowId") return sd_bus_message_append(reply, "i", 0);
    // In sd-bus a "b" is passed as an int; 0 is false. This tells the host that the item is more
    // than a menu, so a primary click can arrive as Activate.
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (p == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
    if (p == "IconPixmap") return append_pixmaps(reply, s->icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return append_pixmaps(reply, {});
    if (p == "ToolTip") {
      // The four fields are icon name, icon images, title and text. The tip goes into the title
      // and the others stay empty.
      int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
      if (r >= 0) r = sd_bus_message_append(reply, "s", "");
      if (r >= 0) r = append_pixmaps(reply, {});
      if (r >= 0) r = sd_bus_message_append(reply, "ss", s->tip.c_str(), "");
      if (r >= 0) r = sd_bus_message_close_container(reply);
      return r;
    }
    // IconName, OverlayIconName, AttentionIconName, AttentionMovieName: none; the pixmap is it.
    return sd_bus_message_append(reply, "s", "");
  }

  static int read_xy(sd_bus_message* m, int* x, int* y) {
    return sd_bus_message_read(m, "ii", x, y);
  }

  static int method_activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    int x = 0, y = 0;
    if (read_xy(m, &x, &y) >= 0 && s->callbacks.activate) {
      // Posted instead of called, since the callback may open a dialog with an event loop of its
      // own, and the host should have its reply without waiting for that.
      s->later([s, x, y] { s->callbacks.activate(x, y); });
    }
    return sd_bus_reply_method_return(m, "");
  }

  static int method_context_menu(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    int x = 0, y = 0;
    if (read_xy(m, &x, &y) >= 0 && s->callbacks.context_menu) {
      s->later([s, x, y] { s->callbacks.context_menu(x, y); });
    }
    return sd_bus_reply_method_return(m, "");
  }

  // The middle button and the wheel do nothing.
  static int method_ignored(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }

  // --- com.canonical.dbusmenu ---

  const MenuEntry* entry(int id) const {
    // Returns a pointer into `menu`, which stays valid because the constructor alone fills the
    // vector. The root, id 0, has no MenuEntry, so callers treat it separately.
    for (const MenuEntry& e : menu)
      if (e.id == id) return &e;
    return nullptr;
  }

  // An empty list of names asks for all properties.
  static bool wanted(const std::vector<std::string>& names, std::string_view name) {
    return names.empty() || std::find(names.begin(), names.end(), name) != names.end();
  }

  static int append_string_property(sd_bus_message* m, const char* key, const char* value) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    // The variant's own signature, "s", goes between the key and the value; sd-bus opens and
    // closes the variant itself.
    if (r >= 0) r = sd_bus_message_append(m, "sv", key, "s", value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  static int append_bool_property(sd_bus_message* m, const char* key, bool value) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "sv", key, "b", value ? 1 : 0);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // The a{sv} of one entry (id 0: the root), limited to `names` where any are given.
  int append_properties(sd_bus_message* m, int id, const std::vector<std::string>& names) const {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (id == 0) {
      if (r >= 0 && wanted(names, "children-display"))
        r = append_string_property(m, "children-display", "submenu");
    } else if (const MenuEntry* e = entry(id)) {
      if (e->separator) {
        if (r >= 0 && wanted(names, "type")) r = append_string_property(m, "type", "separator");
      } else {
        if (r >= 0 && wanted(names, "label"))
          r = append_string_property(m, "label", e->label.c_str());
        if (r >= 0 && wanted(names, "enabled")) r = append_bool_property(m, "enabled", true);
        if (r >= 0 && wanted(names, "visible")) r = append_bool_property(m, "visible", true);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // (ia{sv}av): the entry and, for the root within `depth` (-1: all), its children.
  int append_layout(sd_bus_message* m, int id, int depth,
                    const std::vector<std::string>& names) const {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = append_properties(m, id, names);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    // Only the root has children, so the recursion goes one level down. Depth 0 leaves them out,
    // and 1 or -1 includes them; the -2 that children get from -1 has no effect, as their id is
    // not 0.
    if (id == 0 && depth != 0) {
      for (const MenuEntry& e : menu) {
        // The array holds variants, so each child's structure is wrapped in one. For entries 1000,
        // separator 1 and 1001 the host gets three variants in that order, which is the order of
        // display.
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = append_layout(m, e.id, depth - 1, names);
        if (r >= 0) r = sd_bus_message_close_container(m);
      }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  }

  // sd_bus_message_read_strv hands over a malloc'ed, null-terminated list of malloc'ed strings.
  // Each string is copied and freed, then the list itself; the list may be null when the array is
  // empty.
  static int read_strings(sd_bus_message* m, std::vector<std::string>* out) {
    char** list = nullptr;
    const int r = sd_bus_message_read_strv(m, &list);
    if (r < 0) return r;
    for (char** p = list; p != nullptr && *p != nullptr; ++p) {
      out->emplace_back(*p);
      std::free(*p);
    }
    std::free(list);
    return r;
  }

  // Answers with the revision and the tree below `parent`. The arguments have to be read in the
  // order of the signature "iias". A negative return makes sd-bus send an error reply, so the
  // failure paths send nothing themselves.
  static int method_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* s = static_cast<State*>(userdata);
    int parent = 0, depth = -1;
    std::vector<std::string> names;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r >= 0) r = read_strings(m, &names);
    if (r < 0) return r;
    if (parent != 0 && s->entry(parent) == nullptr) {
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu entry %d", parent);
    }
    // Starts as null so that the unref below is harmless if the reply could not be created.
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_append(reply, "u", s->revision);
    if (r >= 0) r = s->append_layout(reply, parent, depth, names);
    // With a null bus, sd-bus sends on the connection the message belongs to. The unref that
    // follows gives up this function's own reference only.
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int method_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    const void* ids = nullptr;
    size_t size = 0;
    std::vector<std::string> names;
    // Yields a pointer into the message, not a copy, and a size in bytes: 8 bytes are 2
    // identifiers. They are copied into a vector before the rest of the message is read.
    int r = sd_bus_message_read_array(m, 'i', &ids, &size);
    if (r < 0) return r;
    std::vector<int> wanted_ids(size / sizeof(std::int32_t));
    if (size > 0) std::memcpy(wanted_ids.data(), ids, wanted_ids.size() * sizeof(std::int32_t));
    r = read_strings(m, &names);
    if (r < 0) return r;
    // No identifiers asks for every entry.
    if (wanted_ids.empty()) {
      wanted_ids.push_back(0);
      for (const MenuEntry& e : s->menu) wanted_ids.push_back(e.id);
    }
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
    for (int id : wanted_ids) {
      // Unknown ids are left out of the answer, so one of them does not spoil the request for the
      // others. GetLayout, which has a single parent, reports an error instead.
      if (id != 0 && s->entry(id) == nullptr) continue;
      if (r >= 0) r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(reply, "i", id);
      if (r >= 0) r = s->append_properties(reply, id, names);
      if (r >= 0) r = sd_bus_message_close_container(reply);
    }
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
  }

  static int method_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* s = static_cast<State*>(userdata);
    int id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const MenuEntry* e = s->entry(id);
    if (e != nullptr && !e->separator && std::string_view(name) == "label")
      return sd_bus_reply_method_return(m, "v", "s", e->label.c_str());
    if (e != nullptr && e->separator && std::string_view(name) == "type")
      return sd_bus_reply_method_return(m, "v", "s", "separator");
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s of entry %d", name,
                             id);
  }

  // Both event methods end here. Other event kinds, the root, separators and unknown ids are
  // dropped without an error. What is left is a command, whose id is the one the program gave it,
  // so 1000 reaches menu_chosen as 1000.
  void clicked(int id, std::string_view event) {
    if (event != "clicked") return;
    const MenuEntry* e = entry(id);
    if (e == nullptr || e->separator || !callbacks.menu_chosen) return;
    const unsigned chosen = static_cast<unsigned>(id);
    later([this, chosen] { callbacks.menu_chosen(chosen); });
  }

  static int method_event(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    int id = 0;
    const char* event = nullptr;
    // Only the id and the event's name are read; the data and the timestamp after them are not
    // needed.
    const int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    s->clicked(id, event);
    return sd_bus_reply_method_return(m, "");
  }

  static int method_event_group(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* s = static_cast<State*>(userdata);
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    while (r >= 0) {
      r = sd_bus_message_enter_container(m, 'r', "isvu");
      // Entering returns 0 at the end of the array, which ends the loop with r at 0, a success. A
      // negative r is an error and is returned after the loop; events handled before it stay
      // handled.
      if (r <= 0) break;
      int id = 0;
      const char* event = nullptr;
      r = sd_bus_message_read(m, "is", &id, &event);
      if (r < 0) break;
      const std::string name = event;
      // The data and timestamp must be skipped, because sd-bus refuses to leave a structure that
      // has unread fields.
      r = sd_bus_message_skip(m, "vu");
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r >= 0) s->clicked(id, name);
    }
    if (r < 0) return r;
    // For an array the argument is its element count, so 0 sends an empty list.
    return sd_bus_reply_method_return(m, "ai", 0);
  }

  // The menu never changes, so nothing needs updating before it is shown.
  static int method_about_to_show(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);
  }

  static int method_about_to_show_group(sd_bus_message* m, void*, sd_bus_error*) {
    // One count for each of the two arrays, both empty.
    return sd_bus_reply_method_return(m, "aiai", 0, 0);
  }

  static int get_menu_property(sd_bus*, const char*, const char*, const char* property,
                               sd_bus_message* reply, void*, sd_bus_error*) {
    const std::string_view p = property;
    if (p == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (p == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (p == "Status") return sd_bus_message_append(reply, "s", "normal");
    // This property is an array of strings, so the fallback here is an empty array and not the
    // empty string used for the item.
    return sd_bus_message_append(reply, "as", 0);  // IconThemePath
  }
};

namespace {

// Must stay in step with the handlers: the signatures here are what sd-bus checks calls and
// replies against. Offset 0 passes State itself as userdata. SD_BUS_VTABLE_PROPERTY_CONST promises
// a value that does not change, so the icon and the tip, which have setters, go without it. The
// table is static because sd-bus keeps using it while the slot exists.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", SniItem::State::get_item_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", SniItem::State::get_item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", SniItem::State::get_item_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", SniItem::State::get_item_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("AttentionMovieName", "s", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", SniItem::State::get_item_property, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", SniItem::State::get_item_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", SniItem::State::get_item_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ContextMenu", "ii", "", SniItem::State::method_context_menu,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Activate", "ii", "", SniItem::State::method_activate,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", SniItem::State::method_ignored,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", SniItem::State::method_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END};

// GetLayout's reply type does not nest: each child is a variant holding the same (ia{sv}av)
// structure, which is what append_layout writes.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", SniItem::State::get_menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", SniItem::State::get_menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", SniItem::State::get_menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", SniItem::State::get_menu_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", SniItem::State::method_get_layout,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})",
                  SniItem::State::method_get_group_properties, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", SniItem::State::method_get_property,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", SniItem::State::method_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", SniItem::State::method_event_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", SniItem::State::method_about_to_show,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", SniItem::State::method_about_to_show_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END};

// Used by the constructor only. state_ is already built when this throws, so its destructor runs
// and takes back whatever slots and name had been obtained.
[[noreturn]] void fail(const char* what, int r) {
  throw std::runtime_error(std::string(what) + ": " + bus_error_text(r));
}

}  // namespace

// The order matters: both objects are exported before the name is taken, so a host that sees the
// name finds them, and the owner watch comes before the registration, so a watcher that starts in
// between is noticed. The registration is only sent here; registered() stays false until the reply
// is handled by the event loop.
SniItem::SniItem(std::unique_ptr<SessionBus> bus, std::string title, std::vector<SniPixmap> icon,
                 std::string tip, std::vector<TrayMenuItem> menu, Callbacks callbacks)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.bus = std::move(bus);
  s.title = std::move(title);
  s.icon = std::move(icon);
  s.tip = std::move(tip);
  s.callbacks = std::move(callbacks);
  int separator_id = 1;
  for (const TrayMenuItem& item : menu) {
    MenuEntry e;
    e.separator = (item.flags & kMfSeparator) != 0;
    // Separators count up from 1 while commands keep their ids, so the tray's menu becomes 1000,
    // 1, 1001. Command ids must stay above the number of separators and never be 0, the root, or
    // entry() would find the wrong one.
    e.id = e.separator ? separator_id++ : static_cast<int>(item.id);
    e.label = item.text;
    s.menu.push_back(std::move(e));
  }
  sd_bus* b = s.bus->get();
  int r = sd_bus_add_object_vtable(b, &s.item_slot, kItemPath, kItemInterface, kItemVtable, &s);
  if (r < 0) fail("StatusNotifierItem", r);
  r = sd_bus_add_object_vtable(b, &s.menu_slot, kMenuPath, kMenuInterface, kMenuVtable, &s);
  if (r < 0) fail("dbusmenu", r);
  // For process 4242 the first item is org.kde.StatusNotifierItem-4242-1 and the next ends in -2.
  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                           std::to_string(++g_item_serial);
  // A blocking call. With flags 0 it neither queues for a name already taken nor replaces its
  // owner, but fails.
  r = sd_bus_request_name(b, name.c_str(), 0);
  s.bus->rearm();
  if (r < 0) fail(name.c_str(), r);
  // Stored only now, so that after a refused request the destructor does not try to release a name
  // it never had.
  s.service = name;
  r = sd_bus_match_signal_async(b, &s.owner_slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged",
                                &State::on_owner_changed, nullptr, &s);
  if (r < 0) fail("NameOwnerChanged", r);
  s.register_item();
  s.bus->rearm();
}

// The state's own destructor gives up the name and the objects while its bus (its first member,
// destroyed last) still exists.
SniItem::~SniItem() = default;

// The new text is stored before the signal goes out: NewToolTip carries no data, and hosts answer
// it by reading the ToolTip property again. A failed signal is ignored, and the next read still
// gives the new text.
void SniItem::set_tip(std::string tip) {
  state_->tip = std::move(tip);
  sd_bus_emit_signal(state_->bus->get(), kItemPath, kItemInterface, "NewToolTip", "");
  state_->bus->rearm();
}

// Works like set_tip, with NewIcon leading hosts back to IconPixmap. The whole set of images is
// replaced, and an empty one leaves the item without an image, since IconName is empty as well.
void SniItem::set_icon(std::vector<SniPixmap> icon) {
  state_->icon = std::move(icon);
  sd_bus_emit_signal(state_->bus->get(), kItemPath, kItemInterface, "NewIcon", "");
  state_->bus->rearm();
}

const std::string& SniItem::service() const { return state_->service; }
// May go back to false later, when the watcher's name changes owner or a registration is refused.
bool SniItem::registered() const { return state_->registered; }

}  // namespace ardyx
