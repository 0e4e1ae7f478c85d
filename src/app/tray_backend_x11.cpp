// The tray backend on Linux, of one of two kinds, chosen once: a StatusNotifierItem on the
// session bus where the desktop has a StatusNotifierWatcher, else the XEmbed icon of the Tk
// extension tktray.
//
// tktray: the icon widget plays the hidden window: it is created undocked (reserving no place in
// any tray) and gets the window procedure through its bindings; adding the icon gives it the
// image and docks it; deleting the icon destroys it. tktray has no tip of its own, so the tip is
// a small window shown while the pointer rests on the icon.
//
// StatusNotifierItem: the hidden window is only a name; adding the icon exports the item with
// the image's pixels and the menu, and the host's Activate and ContextMenu arrive at the window
// procedure as the button releases; deleting the icon withdraws the item from the bus. Where a
// host asks for the menu through ContextMenu, it is the same Tk menu as tktray's.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "app/session_bus.h"
#include "app/tray_backend.h"
#include "app/tray_sni.h"
#include "tk/interp.h"

// Xlib last: its macros (None, True, Bool, Status) would disturb the headers above.
#include <X11/Xlib.h>

namespace ardyx {
namespace {

constexpr const char* kIconPath = ".norvekav_tray";
constexpr const char* kMenuPath = ".norvekav_tray_menu";
constexpr const char* kTipPath = ".norvekav_tray_tip";
constexpr const char* kMenuSpacer = "norvekav_tray_menu_spacer";
constexpr const char* kSniWindow = ".norvekav_sni";
constexpr int kTipDelayMs = 500;

enum class TrayKind { kXEmbed, kSni };

// The kind tray_available found, which every backend made afterwards uses.
std::optional<TrayKind> g_found_kind;

std::string icon_file(TrayStockIcon which) {
  return which == TrayStockIcon::kShield ? "shield-22.png" : "ardyx-22.png";
}

// A StatusNotifierItem's host scales the image itself: the largest one shipped draws best.
std::string sni_icon_file(TrayStockIcon which) {
  return which == TrayStockIcon::kShield ? "shield-64.png" : "ardyx-22.png";
}

bool sni_watcher_present(tk::Interp& tk) {
  std::string error;
  std::unique_ptr<SessionBus> bus = SessionBus::open(tk, &error);
  return bus && bus->name_has_owner(kSniWatcherName);
}

bool xembed_tray_present(tk::Interp& tk);

std::optional<TrayKind> detect_kind(tk::Interp& tk) {
  if (sni_watcher_present(tk)) return TrayKind::kSni;
  if (xembed_tray_present(tk)) return TrayKind::kXEmbed;
  return std::nullopt;
}

// A Tk photo's pixels as ARGB32 in network byte order. Tk 8.6 reports a pixel's colour and
// whether it is transparent, not its alpha: edges are either opaque or clear.
SniPixmap photo_pixels(tk::Interp& tk, const std::string& image) {
  SniPixmap out;
  out.width = static_cast<int>(tk.call_int({"image", "width", image}));
  out.height = static_cast<int>(tk.call_int({"image", "height", image}));
  out.argb.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const std::vector<std::string> rgb = tk.call_list({image, "get", x, y});
      const bool clear = tk.call_bool({image, "transparency", "get", x, y});
      out.argb.push_back(clear ? 0 : 255);
      for (int c = 0; c < 3; ++c)
        out.argb.push_back(
            static_cast<unsigned char>(c < static_cast<int>(rgb.size()) ? std::stoi(rgb[c]) : 0));
    }
  }
  return out;
}

std::string image_name(TrayStockIcon which) {
  return which == TrayStockIcon::kShield ? "norvekav_tray_shield" : "norvekav_tray_application";
}

// A popup menu's outcome, reported once: the chosen identifier, or 0 when it closed without one.
struct MenuRun {
  std::function<void(unsigned)> done;
  bool reported = false;
  void report(unsigned id) {
    if (reported) return;
    reported = true;
    if (done) done(id);
  }
};

}  // namespace

struct TrayBackend::Impl {
  Impl(tk::Interp& tk, std::string icons_dir, TrayMenuStyle menu_style)
      : tk(tk), icons_dir(std::move(icons_dir)), menu_style(std::move(menu_style)) {}

  tk::Interp& tk;
  std::string icons_dir;
  TrayMenuStyle menu_style;
  TrayKind kind = TrayKind::kXEmbed;
  TrayWndProc proc;
  // StatusNotifierItem: the menu the host draws, the item once added, and the position a host
  // gave with its last ContextMenu (the pointer may be elsewhere by the time the menu opens).
  std::vector<TrayMenuItem> menu_items;
  std::function<void(unsigned)> menu_chosen;
  std::unique_ptr<SniItem> sni;
  std::optional<std::pair<int, int>> menu_position;
  std::string path;
  std::string tip;
  std::vector<tk::Command> window_commands;
  std::vector<tk::Command> menu_commands;
  std::optional<tk::TimerId> tip_timer;
  bool menu_spacer = false;
  // Timers hold a weak reference, so one that fires after the backend is gone does nothing.
  std::shared_ptr<Impl*> self = std::make_shared<Impl*>(this);

  // A button release becomes the callback message, but only over the icon, as on Windows: the
  // pointer may have left it while the button was held.
  void button_released(std::intptr_t mouse_message, const tk::Args& xy) {
    if (!proc || xy.size() != 2) return;
    try {
      const std::vector<std::string> box = tk.call_list({path, "bbox"});
      const long long x = std::stoll(xy[0]);
      const long long y = std::stoll(xy[1]);
      if (box.size() == 4 && box[2] != "0" &&
          (x < std::stoll(box[0]) || x > std::stoll(box[2]) || y < std::stoll(box[1]) ||
           y > std::stoll(box[3]))) {
        return;
      }
    } catch (const std::exception&) {
      // No box known yet: take the release as over the icon, where Tk delivered it.
    }
    proc(path, kTrayCallbackMessage, 0, mouse_message);
  }

  void show_tip_later(const tk::Args& xy) {
    cancel_tip();
    if (tip.empty() || xy.size() != 2) return;
    std::weak_ptr<Impl*> weak = self;
    const std::string x = xy[0];
    const std::string y = xy[1];
    tip_timer = tk.after(kTipDelayMs, [weak, x, y] {
      auto me = weak.lock();
      if (!me) return;
      try {
        (*me)->show_tip(x, y);
      } catch (const std::exception&) {
        // A tip that cannot be shown is simply not shown.
      }
    });
  }

  void show_tip(const std::string& px, const std::string& py) {
    tip_timer.reset();
    if (tk.call({"winfo", "exists", kTipPath}) != "1") {
      tk.call({"toplevel", kTipPath, "-background", "#000000", "-borderwidth", 1});
      tk.call({"wm", "withdraw", kTipPath});
      tk.call({"wm", "overrideredirect", kTipPath, 1});
      const std::string label = std::string(kTipPath) + ".text";
      tk.call({"label", label, "-text", tip, "-background", "#ffffe1", "-foreground", "#000000",
               "-padx", 4, "-pady", 2});
      tk.call({"pack", label});
    }
    tk.call({"update", "idletasks"});
    const long long w = tk.call_int({"winfo", "reqwidth", kTipPath});
    const long long h = tk.call_int({"winfo", "reqheight", kTipPath});
    const long long sw = tk.call_int({"winfo", "screenwidth", kTipPath});
    const long long sh = tk.call_int({"winfo", "screenheight", kTipPath});
    long long x = std::stoll(px) + 12;
    long long y = std::stoll(py) + 18;
    if (y + h > sh) y = std::stoll(py) - h - 8;
    x = std::clamp(x, 0LL, std::max(0LL, sw - w));
    y = std::max(0LL, y);
    tk.call({"wm", "geometry", kTipPath, "+" + std::to_string(x) + "+" + std::to_string(y)});
    tk.call({"wm", "deiconify", kTipPath});
    tk.call({"raise", kTipPath});
  }

  void cancel_tip() {
    if (tip_timer) tk.cancel_after(*tip_timer);
    tip_timer.reset();
  }

  void hide_tip() {
    cancel_tip();
    tk.try_call({"wm", "withdraw", kTipPath});
  }
};

TrayBackend::TrayBackend(tk::Interp& tk, std::string icons_dir, TrayMenuStyle menu_style)
    : impl_(std::make_unique<Impl>(tk, std::move(icons_dir), std::move(menu_style))) {
  if (!g_found_kind) g_found_kind = detect_kind(tk);
  impl_->kind = g_found_kind.value_or(TrayKind::kXEmbed);
}

TrayBackend::~TrayBackend() = default;

void TrayBackend::register_class(std::string_view /*class_name*/, TrayWndProc proc) {
  if (impl_->kind == TrayKind::kXEmbed) impl_->tk.call({"package", "require", "tktray"});
  impl_->proc = std::move(proc);
}

TrayWindow TrayBackend::create_window(std::string_view class_name, std::string_view title) {
  Impl& m = *impl_;
  if (m.kind == TrayKind::kSni) {
    m.path = kSniWindow;
    return m.path;
  }
  m.tk.call({"tktray::icon", kIconPath, "-docked", 0, "-class", class_name});
  m.path = kIconPath;
  m.tk.try_call({"wm", "title", m.path, title});

  // Tk fills in the pointer's screen position; the message travels in the closure.
  auto released = [&m](std::intptr_t mouse_message) {
    return [&m, mouse_message](const tk::Args& xy) { m.button_released(mouse_message, xy); };
  };
  m.window_commands.push_back(m.tk.command(released(kWmLButtonUp)));
  m.tk.call({"bind", m.path, "<ButtonRelease-1>",
             tk::Word::list({m.window_commands.back().name(), "%X", "%Y"})});
  m.window_commands.push_back(m.tk.command(released(kWmRButtonUp)));
  m.tk.call({"bind", m.path, "<ButtonRelease-3>",
             tk::Word::list({m.window_commands.back().name(), "%X", "%Y"})});
  return m.path;
}

std::optional<TrayIconImage> TrayBackend::load_icon(TrayStockIcon which, std::string* error) {
  const std::string file =
      impl_->icons_dir + "/" +
      (impl_->kind == TrayKind::kSni ? sni_icon_file(which) : icon_file(which));
  try {
    return impl_->tk.call({"image", "create", "photo", image_name(which), "-file", file});
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return std::nullopt;
  }
}

void TrayBackend::add_icon(const NotifyIconData& nid) {
  Impl& m = *impl_;
  if (m.kind == TrayKind::kSni) {
    std::string error;
    std::unique_ptr<SessionBus> bus = SessionBus::open(m.tk, &error);
    if (!bus) throw std::runtime_error("会话总线不可用: " + error);
    std::vector<SniPixmap> icon;
    if (nid.flags & kNifIcon) icon.push_back(photo_pixels(m.tk, nid.icon));
    const std::string window = nid.window;
    const auto message = [&m, window](std::intptr_t mouse_message) {
      if (m.proc) m.proc(window, kTrayCallbackMessage, 0, mouse_message);
    };
    SniItem::Callbacks callbacks;
    callbacks.activate = [message](int, int) { message(kWmLButtonUp); };
    callbacks.context_menu = [&m, message](int x, int y) {
      m.menu_position = std::make_pair(x, y);
      message(kWmRButtonUp);
      m.menu_position.reset();
    };
    callbacks.menu_chosen = [&m](unsigned id) {
      if (m.menu_chosen) m.menu_chosen(id);
    };
    m.sni = std::make_unique<SniItem>(std::move(bus), "Ardyx安全卫士", std::move(icon),
                                      (nid.flags & kNifTip) ? nid.tip : std::string(), m.menu_items,
                                      std::move(callbacks));
    return;
  }
  m.tk.call({nid.window, "configure", "-image", nid.icon, "-docked", 1});
  if ((nid.flags & kNifTip) == 0) return;
  m.tip = nid.tip;
  m.window_commands.push_back(m.tk.command([&m](const tk::Args& xy) { m.show_tip_later(xy); }));
  m.tk.call({"bind", nid.window, "<Enter>",
             tk::Word::list({m.window_commands.back().name(), "%X", "%Y"})});
  m.window_commands.push_back(m.tk.command([&m] { m.hide_tip(); }));
  const std::string hide = m.window_commands.back().name();
  m.tk.call({"bind", nid.window, "<Leave>", hide});
  m.tk.call({"bind", nid.window, "<ButtonPress>", hide});
}

bool TrayBackend::modify_tip(const NotifyIconData& nid) noexcept {
  try {
    impl_->tip = nid.tip;  // shown from the next time the pointer rests on the icon
    return true;
  } catch (...) {
    return false;
  }
}

bool TrayBackend::delete_icon(const NotifyIconData& nid) noexcept {
  try {
    if (impl_->kind == TrayKind::kSni) {
      const bool had = impl_->sni != nullptr;
      impl_->sni.reset();
      return had;
    }
    impl_->hide_tip();
    return impl_->tk.try_call({"destroy", nid.window}).has_value();
  } catch (...) {
    return false;
  }
}

std::intptr_t TrayBackend::def_window_proc(const TrayWindow&, unsigned, std::uintptr_t,
                                           std::intptr_t) {
  return 0;  // X11 has no default processing for these messages
}

bool TrayBackend::modify_icon(const NotifyIconData& nid) noexcept {
  Impl& m = *impl_;
  try {
    bool done = true;
    if (nid.flags & kNifTip) {
      m.tip = nid.tip;
      if (m.sni) m.sni->set_tip(nid.tip);
      if (m.tk.try_call({"winfo", "exists", kTipPath}) == "1")
        m.tk.try_call({std::string(kTipPath) + ".text", "configure", "-text", nid.tip});
    }
    if (nid.flags & kNifInfo) {
      // tktray hands a balloon to the tray manager; a StatusNotifierItem has none (on Linux a
      // notification goes over the session bus instead).
      done = m.kind == TrayKind::kXEmbed &&
             m.tk.try_call({nid.window, "balloon",
                            nid.info_title.empty() ? nid.info : nid.info_title + "\n" + nid.info})
                 .has_value();
    }
    return done;
  } catch (...) {
    return false;
  }
}

void TrayBackend::set_menu(std::vector<TrayMenuItem> items, std::function<void(unsigned)> chosen) {
  impl_->menu_items = std::move(items);
  impl_->menu_chosen = std::move(chosen);
}

std::pair<int, int> TrayBackend::cursor_pos() {
  if (impl_->menu_position) return *impl_->menu_position;
  try {
    const std::vector<std::string> xy = impl_->tk.call_list({"winfo", "pointerxy", "."});
    if (xy.size() == 2) return {std::stoi(xy[0]), std::stoi(xy[1])};
  } catch (const std::exception&) {
  }
  return {0, 0};
}

void TrayBackend::set_foreground(const TrayWindow&) {
  // Nothing to do: tk_popup grabs the pointer, so a click elsewhere closes the menu.
}

void TrayBackend::track_popup_menu(const std::vector<TrayMenuItem>& items, int x, int y,
                                   const TrayWindow& /*owner*/,
                                   std::function<void(unsigned)> done) {
  Impl& m = *impl_;
  // A new menu for every use; the previous one has long been closed.
  m.tk.try_call({"destroy", kMenuPath});
  m.menu_commands.clear();

  auto run = std::make_shared<MenuRun>();
  run->done = std::move(done);
  const TrayMenuStyle& style = m.menu_style;
  m.tk.call({"menu",
             kMenuPath,
             "-tearoff",
             0,
             "-background",
             style.background,
             "-foreground",
             style.foreground,
             "-activebackground",
             style.active_background,
             "-activeforeground",
             style.active_foreground,
             "-disabledforeground",
             style.disabled_foreground,
             "-selectcolor",
             style.active_background,
             "-activeborderwidth",
             0,
             "-borderwidth",
             1,
             "-relief",
             "raised",
             "-font",
             tk::Word::list({style.font_family, style.font_size})});
  // Tk's menu entries are as tall as their text; a blank image beside each label gives them
  // room around the text, the way a native menu is spaced.
  if (!m.menu_spacer) {
    m.tk.call({"image", "create", "photo", kMenuSpacer, "-width", 10, "-height", 26});
    m.menu_spacer = true;
  }
  for (const TrayMenuItem& item : items) {
    if (item.flags & kMfSeparator) {
      m.tk.call({kMenuPath, "add", "separator"});
      continue;
    }
    m.menu_commands.push_back(m.tk.command([run, id = item.id] { run->report(id); }));
    m.tk.call({kMenuPath, "add", "command", "-label", item.text, "-image", kMenuSpacer, "-compound",
               "left", "-command", m.menu_commands.back().name()});
  }

  // The menu unmaps when it closes, before or after Tk invokes the chosen entry within the same
  // event; a zero-delay timer runs after both, reports a dismissal and releases the menu.
  std::weak_ptr<Impl*> weak = m.self;
  m.menu_commands.push_back(m.tk.command([weak, run] {
    auto me = weak.lock();
    if (!me) return;
    (*me)->tk.after(0, [weak, run] {
      run->report(0);
      if (auto again = weak.lock()) (*again)->tk.try_call({"destroy", kMenuPath});
    });
  }));
  m.tk.call({"bind", kMenuPath, "<Unmap>", m.menu_commands.back().name()});

  // Tk keeps a posted menu on the screen by shifting it, which near the bottom edge would put an
  // entry under the pointer, and the next click there would choose it. Placed here beforehand,
  // the menu fits and Tk leaves it where it is. "yposition" makes Tk compute the menu's size.
  m.tk.call({kMenuPath, "yposition", 0});
  const auto [mx, my] =
      popup_menu_origin(x, y, static_cast<int>(m.tk.call_int({"winfo", "reqwidth", kMenuPath})),
                        static_cast<int>(m.tk.call_int({"winfo", "reqheight", kMenuPath})),
                        static_cast<int>(m.tk.call_int({"winfo", "screenwidth", kMenuPath})),
                        static_cast<int>(m.tk.call_int({"winfo", "screenheight", kMenuPath})));
  m.tk.call({"tk_popup", kMenuPath, mx, my});
  // tk_popup grabs the pointer and the keyboard, but Tk hands key events only to the window
  // that has its focus, and a program hidden to the tray has none: without taking the focus
  // the menu would never see Esc (or the arrow keys).
  if (m.tk.call({"winfo", "ismapped", kMenuPath}) == "1")
    m.tk.try_call({"focus", "-force", kMenuPath});
}

bool tray_available(tk::Interp& tk) {
  try {
    g_found_kind = detect_kind(tk);
    return g_found_kind.has_value();
  } catch (...) {
    return false;
  }
}

namespace {

// Whether some client owns the selection `prefix`<screen> of Tk's screen. A connection of our own
// to Tk's display, for the one question Tk cannot answer. Never throws.
bool screen_selection_owned(tk::Interp& tk, const std::string& prefix) {
  try {
    const std::optional<std::string> screen = tk.try_call({"winfo", "screen", "."});
    if (!screen) return false;
    Display* display = XOpenDisplay(screen->c_str());
    if (display == nullptr) return false;
    const std::string selection = prefix + std::to_string(DefaultScreen(display));
    const Atom atom = XInternAtom(display, selection.c_str(), False);
    const bool owned = atom != None && XGetSelectionOwner(display, atom) != None;
    XCloseDisplay(display);
    return owned;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool close_may_minimise(tk::Interp& tk) { return screen_selection_owned(tk, "WM_S"); }

namespace {

bool xembed_tray_present(tk::Interp& tk) {
  try {
    if (!tk.try_call({"package", "require", "tktray"})) return false;
  } catch (...) {
    return false;
  }
  return screen_selection_owned(tk, "_NET_SYSTEM_TRAY_S");
}

}  // namespace

}  // namespace ardyx
