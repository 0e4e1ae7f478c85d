// A private X server for one test, with a tray manager when asked, and the small process
// helpers it needs. DISPLAY points at the server while the session lives.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Xlib last: its macros disturb other headers.
#include <X11/Xlib.h>

extern char** environ;

namespace ardyx::testing {

using namespace std::chrono_literals;

inline pid_t spawn(const std::vector<std::string>& argv,
                   const posix_spawn_file_actions_t* actions) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

inline void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

// A private X server for one test, with a tray manager when asked. DISPLAY points at it.
class XSession {
 public:
  // Xvfb's own choice of a free display (-displayfd alone) races with servers that parallel
  // tests start at the same moment, so each test starts from a number of its own and moves on
  // while the number is taken; -displayfd then only reports that the server is ready.
  // `tray_edge` is the screen edge trayer sits on ("top" or "bottom"), at its right end.
  explicit XSession(bool with_tray, std::string screen = "800x600x24",
                    std::string tray_edge = "top")
      : screen_(std::move(screen)) {
    const int first = 200 + static_cast<int>(::getpid() % 600);
    for (int attempt = 0; attempt < 20 && display_.empty(); ++attempt)
      start_server(first + attempt);
    if (display_.empty()) return;
    ::setenv("DISPLAY", display_.c_str(), 1);
    if (!with_tray) return;
    // Now and then trayer fails to open a display that has just come up under load; it exits at
    // once then and is started again.
    // It can also take the tray's selection and then fail, so the tray counts as up only once
    // it still holds the selection a moment later.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (tray_owned()) {
        std::this_thread::sleep_for(300ms);
        if (tray_owned() && trayer_alive()) break;
      }
      if (!trayer_alive()) {
        trayer_ = spawn({"trayer", "--edge", tray_edge, "--align", "right", "--widthtype",
                         "request", "--height", "32", "--transparent", "false"},
                        nullptr);
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~XSession() {
    stop(trayer_);
    stop(xvfb_);
  }
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  bool ready(bool with_tray) const { return !display_.empty() && (!with_tray || tray_owned()); }
  void stop_tray() { stop(trayer_); }

  // Whether the trayer started last still runs (reaping it when it has ended).
  bool trayer_alive() {
    if (trayer_ <= 0) return false;
    int status = 0;
    if (::waitpid(trayer_, &status, WNOHANG) == trayer_) {
      trayer_ = -1;
      return false;
    }
    return true;
  }

  bool tray_owned() const {
    Display* d = XOpenDisplay(display_.c_str());
    if (d == nullptr) return false;
    const Atom atom = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    const bool owned = XGetSelectionOwner(d, atom) != None;
    XCloseDisplay(d);
    return owned;
  }

 private:
  void start_server(int number_wanted) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    xvfb_ = spawn({"Xvfb", ":" + std::to_string(number_wanted), "-displayfd",
                   std::to_string(fds[1]), "-screen", "0", screen_, "-nolisten", "tcp"},
                  &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (xvfb_ > 0 && !number.empty()) {
      const std::string name = ":" + number;
      const auto deadline = std::chrono::steady_clock::now() + 3s;
      while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(xvfb_, &status, WNOHANG) == xvfb_) {
          xvfb_ = -1;  // gone: the number was taken after all
          return;
        }
        if (Display* d = XOpenDisplay(name.c_str())) {
          XCloseDisplay(d);
          display_ = name;
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    }
    stop(xvfb_);
  }

  std::string screen_;
  pid_t xvfb_ = -1;
  pid_t trayer_ = -1;
  std::string display_;
};

}  // namespace ardyx::testing
