// The program's entry point: capability flags, the single-instance rule, the root window, the
// main window and the event loop. The program takes no options; its arguments are files and
// folders to scan (app/open_paths.h), which a later start hands to the running instance.
//
// Threading: everything here runs on the main thread, which becomes the UI thread.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capabilities.h"
#include "app/file_drop.h"
#include "app/main_window.h"
#include "app/open_paths.h"
#include "app/single_instance.h"
#include "app/tray_backend.h"
#include "engine/error_text.h"
#include "engine/scan_engine.h"
#include "platform/diag.h"
#include "platform/heap.h"
#include "platform/instance_lock.h"
#include "platform/native_window.h"
#include "tk/interp.h"

namespace {

// A failure that ends the start goes to stderr (and the output file) always and, when the
// toolkit is up, into a message box as well.
void report_start_failure(ardyx::tk::Interp* tk, const std::string& text) {
  ardyx::diag::error_line(text);
  if (tk == nullptr) return;
  // The half-built main window is not shown behind the message.
  tk->try_call({"wm", "withdraw", "."});
  tk->try_call(
      {"tk_messageBox", "-icon", "error", "-type", "ok", "-title", "错误", "-message", text});
}

}  // namespace

// A plain main in the Windows GUI-subsystem build too: the C runtime's start-up calls it the
// same way; the arguments are read again in UTF-8 by platform::program_arguments (on Windows
// from the process's wide command line).
int main(int argc, char** argv) {
  // Windows: the developer's lines go to a file of the data folder, there being no console.
  if (ardyx::platform::Error error; !ardyx::diag::start_program_output(&error))
    ardyx::diag::error_line("[Diag] 输出文件无法使用: " + ardyx::error_text(error));
  ardyx::platform::limit_heap_arenas();
  // While this is the only thread: the toolkit starts threads of its own.
  ardyx::ScanEngine::reserve_scan_files();
  ardyx::settle_has_psutil();

  // Held, unexamined, until the process ends. A start with paths that handed them to the
  // running instance ends here.
  const std::vector<std::string> paths = ardyx::command_line_paths(argc, argv);
  std::optional<ardyx::platform::InstanceLock> instance = ardyx::claim_instance_or_hand_over(paths);
  if (!instance) return 0;
  // At once, so that a start that comes while this one builds its window finds it.
  std::string listen_error;
  ardyx::platform::PathListener listener =
      ardyx::platform::PathListener::listen(ardyx::kSingleInstanceName, &listen_error);
  if (!listener.listening())
    ardyx::diag::line("[Start] 无法接收其他启动交来的路径: " + listen_error);

  std::unique_ptr<ardyx::tk::Interp> tk;
  try {
    tk = std::make_unique<ardyx::tk::Interp>("norvek_antivirus");
  } catch (const std::exception& e) {
    report_start_failure(nullptr, e.what());
    return 1;
  }

  // An error in an event handler goes to standard error; nothing in the window shows Tk's own
  // error dialog, whose text is English and a stack trace.
  tk->on_background_error(
      [](const std::string& message) { ardyx::diag::error_line("[UI] 后台错误: " + message); });

  // HAS_WIN32 needs the toolkit's display to look for a tray manager, so on X11 it is settled
  // once the root window exists, before anything reads it; on Windows it always holds.
  ardyx::settle_has_win32([&] { return ardyx::tray_available(*tk); });

  // DPI awareness, once the root window exists and before the main window is built (nothing to
  // declare on X11, where Tk sizes points by the display's DPI).
  ardyx::platform::declare_dpi_aware();

  ardyx::PathReceiver receiver(std::move(listener), tk->poster());
  std::unique_ptr<ardyx::MainWindow> window;
  try {
    window = std::make_unique<ardyx::MainWindow>(*tk);
  } catch (const std::exception& e) {
    report_start_failure(tk.get(), e.what());
    return 1;
  }
  // Real-time protection on the user's settings, before the event loop shows the label that
  // says what it protects.
  window->_configure_watcher(window->current_settings());
  // Scheduled scans, also while the window is hidden in the tray; a run missed while the program
  // was not running is caught up once the signature sets are loaded.
  window->_start_scheduler();
  ardyx::PathOpener opener(*window);
  opener.open(paths);
  receiver.set_sink([&opener](std::vector<std::string> more) { opener.open(more); });
  ardyx::FileDrop drop(*tk, [&opener](std::vector<std::string> dropped) { opener.open(dropped); });

  // Runs until the main window exits; _on_exit ends the process itself. Should the loop end any
  // other way, the process ends the same way: at once, without destructors that background
  // threads (a scan's worker and pool, the monitor) might still be using.
  tk->run();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
}
