// The quarantine page. Not built yet: the builder registers an empty page frame so that the
// navigation button has a page to show, and refreshing has no table to fill.
#include "app/main_window.h"

namespace ardyx {

void MainWindow::_create_quarantine_page() {
  const std::string page = _new_page_frame("quarantine");
  _register_page("quarantine", page);
}

void MainWindow::_refresh_quarantine() {}

}  // namespace ardyx
