// The full scan page. Not built yet: the builder registers an empty page frame so that the
// navigation button has a page to show.
#include "app/main_window.h"

namespace ardyx {

void MainWindow::_create_full_page() {
  const std::string page = _new_page_frame("full");
  _register_page("full", page);
}

}  // namespace ardyx
