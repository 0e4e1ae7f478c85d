// The tray icon as a StatusNotifierItem on the session bus (Linux): the item
// (org.kde.StatusNotifierItem at /StatusNotifierItem) and its menu (com.canonical.dbusmenu at
// /MenuBar), exported under a name of the process's own and registered with the desktop's
// org.kde.StatusNotifierWatcher. The desktop draws the icon and the menu; what the user does
// with them comes back as the callbacks. Used by the Linux tray backend where a watcher is
// registered on the session bus.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tray_backend.h"

namespace ardyx {

class SessionBus;

// One image of the icon: width x height pixels, 4 bytes each, ARGB in network byte order.
struct SniPixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

inline constexpr const char* kSniWatcherName = "org.kde.StatusNotifierWatcher";

// Threading: UI thread only, like the bus it serves. Callbacks run from the event loop (posted
// with after(0), outside the bus's dispatch), so they may open dialogs.
class SniItem {
 public:
  struct Callbacks {
    std::function<void(int x, int y)> activate;      // primary click on the icon
    std::function<void(int x, int y)> context_menu;  // a host that does not draw the menu itself
    std::function<void(unsigned id)> menu_chosen;    // a menu entry was clicked
  };

  // Exports the item and the menu on `bus` under the name org.kde.StatusNotifierItem-<pid>-<n>
  // and registers it with the watcher, again whenever the watcher's name changes owner (after
  // 50 ms when the watcher owns its name but has not exported its object yet). Throws (a
  // std::exception with the failure's text) when the objects or the name cannot be had.
  SniItem(std::unique_ptr<SessionBus> bus, std::string title, std::vector<SniPixmap> icon,
          std::string tip, std::vector<TrayMenuItem> menu, Callbacks callbacks);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Replace the tip or the icon and tell the hosts (NewToolTip, NewIcon).
  void set_tip(std::string tip);
  void set_icon(std::vector<SniPixmap> icon);

  // The bus name the item is exported under.
  const std::string& service() const;
  // Whether the watcher has accepted the item (its last registration succeeded).
  bool registered() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ardyx
