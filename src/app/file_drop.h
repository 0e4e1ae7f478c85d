// Files and folders dropped on the window are scanned: the Tk extension tkdnd makes the main
// window a drop target for file lists (XDND on X11, OLE on Windows). Where tkdnd does not load,
// the window works as before and offers no drop; why is written once to the developer's output.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tk/interp.h"

namespace ardyx {

// Threading: UI thread only; lives as long as the window.
class FileDrop {
 public:
  // Registers the root window "." as a drop target for files; `on_drop` gets the dropped paths.
  FileDrop(tk::Interp& tk, std::function<void(std::vector<std::string>)> on_drop);

  // Whether the window takes drops.
  bool available() const { return available_; }
  // What the drop binding calls with tkdnd's data, a Tcl list of paths; returns the drop's
  // action for tkdnd ("copy": the files stay where they are).
  std::string dropped(const std::string& data);

 private:
  tk::Interp& tk_;
  std::function<void(std::vector<std::string>)> on_drop_;
  tk::Command command_;
  bool available_ = false;
};

}  // namespace ardyx
