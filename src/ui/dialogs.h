// The window's dialogs: message boxes and questions drawn by Tk in the window's dark colours,
// and the file and folder choosers, which open in the user's home folder.
//
// Every page keeps calling Tk's dialog commands by name (tk_messageBox, tk_getOpenFile,
// tk_chooseDirectory), so a test can put recorders in their place. While a DarkDialogs lives,
// tk_messageBox draws the dark box: on X11 Tk's tk_messageBox draws its box through
// ::tk::MessageBox, which the dark box replaces; on Windows tk_messageBox is the system's
// MessageBox, which no program can colour, so it is made to call ::tk::MessageBox as on X11.
// A tk_messageBox that is not Tk's own (a recorder) is left alone. On X11 the file and folder
// choosers are Tk's own, drawn with themed widgets: their styles and the option database give
// them the window's colours. On Windows they are the system's dialogs, which follow the system's
// own light or dark setting; Tk offers no way to colour them.
//
// Threading: UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tk/interp.h"
#include "ui/theme.h"

namespace ardyx {

class DarkDialogs {
 public:
  DarkDialogs(tk::Interp& tk, const Palette& colors);
  // Gives tk_messageBox back to Tk.
  ~DarkDialogs();
  DarkDialogs(const DarkDialogs&) = delete;
  DarkDialogs& operator=(const DarkDialogs&) = delete;

  // The path of the box last shown (".__tk__messagebox" unless one was open already).
  const std::string& last_box() const { return last_box_; }

 private:
  // tk_messageBox's options and answer: -icon, -type, -title, -message, -detail, -default,
  // -parent (-command is accepted and ignored).
  std::string message_box(const tk::Args& args);
  void style_file_dialogs();

  tk::Interp& tk_;
  const Palette& colors_;
  tk::Command box_;
  tk::Command recolour_;
  bool replaced_native_ = false;
  int serial_ = 0;
  std::string last_box_;
};

// A yes/no question with `icon` ("question", "warning") titled `title`; true for 是. The
// default button, which Return presses, is 否 unless `default_yes`. Meant for every page's
// confirmations.
bool ask_yes_no(tk::Interp& tk, const char* icon, const char* title, const std::string& text,
                bool default_yes = false);

// The open-file and folder choosers, parented to the main window and opening in the user's home
// folder (Windows: the profile, %USERPROFILE%). The chosen path, or empty when cancelled.
std::string choose_file(tk::Interp& tk, const std::string& title);
// A kind of file the open-file chooser offers: its name and its patterns (".hdb", "*").
struct FileType {
  std::string name;
  std::vector<std::string> patterns;
};
// As above, offering `types` in the chooser's type list, the first one chosen at first.
std::string choose_file(tk::Interp& tk, const std::string& title,
                        const std::vector<FileType>& types);
std::string choose_directory(tk::Interp& tk, const std::string& title);

// The folder the choosers open in: the home folder, or no value when none is known.
std::optional<std::string> dialog_start_dir();

}  // namespace ardyx
