// The quick scan page. Not built yet: the builder registers an empty page frame so that the
// navigation button has a page to show.
#include "app/main_window.h"

namespace ardyx {

void MainWindow::_create_quick_page() {
  const std::string page = _new_page_frame("quick");
  _register_page("quick", page);
}

}  // namespace ardyx
