#include "ui/dialogs.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "platform/paths.h"
#include "ui/symbol_text.h"
#include "ui/text_wrap.h"

namespace ardyx {

using tk::Word;

namespace {

struct ButtonText {
  const char* name;   // what the box answers
  const char* label;  // what the button says
};

// tk_messageBox's kinds of box, their buttons in order and the answer of Escape and the close
// button, as Tk's own box has them.
struct BoxType {
  const char* type;
  std::vector<ButtonText> buttons;
  const char* cancel;
};

const std::vector<BoxType>& box_types() {
  static const std::vector<BoxType> types = {
      {"ok", {{"ok", "确定"}}, "ok"},
      {"okcancel", {{"ok", "确定"}, {"cancel", "取消"}}, "cancel"},
      {"yesno", {{"yes", "是"}, {"no", "否"}}, "no"},
      {"yesnocancel", {{"yes", "是"}, {"no", "否"}, {"cancel", "取消"}}, "cancel"},
      {"retrycancel", {{"retry", "重试"}, {"cancel", "取消"}}, "cancel"},
      {"abortretryignore", {{"abort", "中止"}, {"retry", "重试"}, {"ignore", "忽略"}}, "abort"},
  };
  return types;
}

// The width of a box's text, in pixels at 100 %.
constexpr int kTextWidth = 400;

}  // namespace

DarkDialogs::DarkDialogs(tk::Interp& tk, const Palette& colors) : tk_(tk), colors_(colors) {
  box_ = tk_.command([this](const tk::Args& args) { return message_box(args); });
  tk_.call({"interp", "alias", "", "::tk::MessageBox", "", box_.name()});
  if (tk_.call({"tk", "windowingsystem"}) == "win32") {
    // Tk's own tk_messageBox there is a command of its own, neither a procedure nor an alias.
    bool own = !tk_.call_list({"info", "commands", "::tk_messageBox"}).empty() &&
               tk_.call_list({"info", "procs", "::tk_messageBox"}).empty();
    for (const std::string& alias : tk_.call_list({"interp", "aliases", ""})) {
      if (alias == "tk_messageBox" || alias == "::tk_messageBox") own = false;
    }
    if (own) {
      tk_.call({"rename", "::tk_messageBox", "::tk::SystemMessageBox"});
      tk_.call({"interp", "alias", "", "::tk_messageBox", "", box_.name()});
      replaced_native_ = true;
    }
  }
  style_file_dialogs();
}

DarkDialogs::~DarkDialogs() {
  try {
    if (replaced_native_) {
      tk_.call({"interp", "alias", "", "::tk_messageBox", ""});
      tk_.call({"rename", "::tk::SystemMessageBox", "::tk_messageBox"});
    }
    tk_.call({"interp", "alias", "", "::tk::MessageBox", ""});
  } catch (const tk::Error&) {
    // The interpreter is being torn down: nothing is left to give back.
  }
}

void DarkDialogs::style_file_dialogs() {
  if (tk_.call({"tk", "windowingsystem"}) != "x11") return;
  const Palette& c = colors_;
  // Tk's choosers are built from themed widgets of these classes, which nothing else of the
  // window uses; their styles take the window's colours.
  for (const char* style : {"TFrame", "TLabel", "TCheckbutton"}) {
    tk_.call({"ttk::style", "configure", style, "-background", c.sidebar, "-foreground", c.text});
  }
  // A disabled label (the open-file chooser's type label without types) keeps the dark ground.
  tk_.call({"ttk::style", "map", "TLabel", "-background", Word::list({"disabled", c.sidebar}),
            "-foreground", Word::list({"disabled", c.text_dim})});
  tk_.call({"ttk::style", "map", "TCheckbutton", "-background", Word::list({"active", c.sidebar}),
            "-indicatorcolor", Word::list({"selected", c.accent, "pressed", c.sidebar})});
  tk_.call({"ttk::style", "configure", "TCheckbutton", "-indicatorcolor", c.bg});
  for (const char* style : {"TButton", "TMenubutton"}) {
    tk_.call({"ttk::style", "configure", style, "-background", c.card, "-foreground", c.text,
              "-bordercolor", c.border, "-lightcolor", c.card, "-darkcolor", c.card, "-arrowcolor",
              c.text, "-focuscolor", c.accent, "-relief", "flat"});
    tk_.call({"ttk::style", "map", style, "-background",
              Word::list({"pressed", c.accent_hover, "active", c.border, "disabled", c.card}),
              "-foreground", Word::list({"disabled", c.text_dim})});
  }
  tk_.call({"ttk::style", "configure", "TEntry", "-fieldbackground", c.bg, "-foreground", c.text,
            "-insertcolor", c.text, "-bordercolor", c.border, "-lightcolor", c.bg, "-darkcolor",
            c.bg, "-selectbackground", c.accent, "-selectforeground", "white"});
  // The classic widgets inside them (the toplevel, the menus, the file list's canvas) take the
  // option database's colours; the list's canvas is built white whatever the database says and
  // is recoloured each time a chooser is shown.
  for (const char* cls : {"TkFDialog", "TkChooseDir"}) {
    const std::string any = std::string("*") + cls + "*";
    for (const auto& [option, value] :
         std::vector<std::pair<const char*, std::string>>{{"background", c.sidebar},
                                                          {"foreground", c.text},
                                                          {"activeBackground", c.accent},
                                                          {"activeForeground", "white"},
                                                          {"selectColor", c.accent}}) {
      tk_.call({"option", "add", any + option, value, "widgetDefault"});
      tk_.call({"option", "add", std::string("*") + cls + "." + option, value, "widgetDefault"});
    }
  }
  recolour_ = tk_.command([this](const tk::Args& args) {
    if (args.size() != 1) return;
    std::vector<std::string> todo = {args[0]};
    while (!todo.empty()) {
      const std::string w = todo.back();
      todo.pop_back();
      for (const std::string& child : tk_.call_list({"winfo", "children", w})) {
        todo.push_back(child);
      }
      if (tk_.call({"winfo", "class", w}) == "Canvas") {
        tk_.call({w, "configure", "-background", colors_.bg});
      }
    }
  });
  for (const char* cls : {"TkFDialog", "TkChooseDir"}) {
    tk_.call({"bind", cls, "<Map>", Word::list({recolour_.name(), "%W"})});
  }
}

std::string DarkDialogs::message_box(const tk::Args& args) {
  std::map<std::string, std::string> opt = {{"-icon", "info"}, {"-type", "ok"}, {"-title", ""},
                                            {"-message", ""},  {"-detail", ""}, {"-default", ""},
                                            {"-parent", "."},  {"-command", ""}};
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (!opt.contains(args[i])) throw std::runtime_error("bad option \"" + args[i] + "\"");
    if (i + 1 == args.size()) throw std::runtime_error("value for \"" + args[i] + "\" missing");
    opt[args[i]] = args[i + 1];
  }
  const auto& types = box_types();
  const auto type = std::find_if(types.begin(), types.end(),
                                 [&](const BoxType& t) { return opt["-type"] == t.type; });
  if (type == types.end()) throw std::runtime_error("bad -type value \"" + opt["-type"] + "\"");
  std::string def = opt["-default"].empty() ? type->buttons.front().name : opt["-default"];
  if (std::none_of(type->buttons.begin(), type->buttons.end(),
                   [&](const ButtonText& b) { return def == b.name; })) {
    throw std::runtime_error("invalid default button \"" + def + "\"");
  }
  std::string parent = opt["-parent"];
  if (!tk_.call_bool({"winfo", "exists", parent})) parent = ".";

  const Palette& c = colors_;
  std::string w = ".__tk__messagebox";
  while (tk_.call_bool({"winfo", "exists", w})) w = ".__tk__messagebox" + std::to_string(++serial_);
  last_box_ = w;
  tk::Var answer = tk_.variable("");
  std::vector<tk::Command> commands;
  const auto answer_with = [&](const std::string& name) {
    commands.push_back(tk_.command([&answer, name] {
      if (answer.get().empty()) answer.set(name);  // the first answer counts
    }));
    return commands.back().name();
  };

  tk_.call({"toplevel", w, "-class", "Dialog", "-bg", c.sidebar, "-highlightthickness", 1,
            "-highlightbackground", c.border, "-highlightcolor", c.border});
  tk_.call({"wm", "withdraw", w});
  tk_.call({"wm", "title", w, opt["-title"]});
  tk_.call({"wm", "iconname", w, opt["-title"]});
  tk_.call({"wm", "resizable", w, 0, 0});
  const std::string top = tk_.call({"winfo", "toplevel", parent});
  if (tk_.call_bool({"winfo", "viewable", top})) tk_.call({"wm", "transient", w, top});
  tk_.call({"wm", "protocol", w, "WM_DELETE_WINDOW", answer_with(type->cancel)});

  // The buttons, at the bottom right in their order; the default one in the accent colour.
  const std::string row = w + ".buttons";
  tk_.call({"frame", row, "-bg", c.sidebar});
  tk_.call({"pack", row, "-side", "bottom", "-fill", "x", "-padx", px(20), "-pady", px2(0, 18)});
  std::string default_button;
  std::vector<std::string> buttons;
  for (auto it = type->buttons.rbegin(); it != type->buttons.rend(); ++it) {
    const bool is_default = def == it->name;
    const std::string b = row + "." + it->name;
    create_flat_button(tk_, c, b,
                       {.text = it->label,
                        .font = ui_font(10),
                        .bg = is_default ? c.accent : c.card,
                        .fg = is_default ? "white" : c.text,
                        .active_bg = is_default ? c.accent_hover : c.border,
                        .padx = 22,
                        .pady = 6,
                        .surface = c.sidebar},
                       answer_with(it->name));
    // The focus ring of a button in the accent colour is drawn in the text colour.
    if (is_default) tk_.call({b, "configure", "-highlightcolor", c.text});
    tk_.call({"pack", b, "-side", "right", "-padx", px2(8, 0)});
    if (is_default) default_button = b;
    buttons.insert(buttons.begin(), b);
  }

  // The icon and the text.
  const std::string body = w + ".body";
  tk_.call({"frame", body, "-bg", c.sidebar});
  tk_.call({"pack", body, "-side", "top", "-fill", "both", "-expand", 1, "-padx", px(20), "-pady",
            px2(20, 16)});
  struct IconLook {
    const char* icon;
    const std::string& colour;
    const char* mark;
  };
  const IconLook looks[] = {{"warning", c.warning, "!"},
                            {"error", c.danger, "\u00d7"},
                            {"question", c.accent, "?"},
                            {"info", c.accent, "i"}};
  const IconLook* look = &looks[3];
  for (const IconLook& l : looks) {
    if (opt["-icon"] == l.icon) look = &l;
  }
  const int size = px(34);
  const std::string icon = body + ".icon";
  tk_.call({"canvas", icon, "-width", size, "-height", size, "-bg", c.sidebar,
            "-highlightthickness", 0, "-bd", 0});
  tk_.call({icon, "create", "oval", 1, 1, size - 1, size - 1, "-fill", look->colour, "-outline",
            look->colour});
  tk_.call({icon, "create", "text", size / 2, size / 2, "-text", look->mark, "-fill", c.bg, "-font",
            ui_font(15, true)});
  tk_.call({"pack", icon, "-side", "left", "-anchor", "n", "-padx", px2(0, 16)});
  const std::string texts = body + ".texts";
  tk_.call({"frame", texts, "-bg", c.sidebar});
  tk_.call({"pack", texts, "-side", "left", "-fill", "both", "-expand", 1});
  const Word message_font = ui_font(11);
  tk_.call({"label", texts + ".msg", "-text",
            wrap_lines(tk_, message_font, drawable_text(tk_, opt["-message"]), px(kTextWidth)),
            "-font", message_font, "-bg", c.sidebar, "-fg", c.text, "-justify", "left", "-anchor",
            "nw"});
  tk_.call({"pack", texts + ".msg", "-anchor", "w"});
  if (!opt["-detail"].empty()) {
    const Word detail_font = ui_font(10);
    tk_.call({"label", texts + ".dtl", "-text",
              wrap_lines(tk_, detail_font, drawable_text(tk_, opt["-detail"]), px(kTextWidth)),
              "-font", detail_font, "-bg", c.sidebar, "-fg", c.text_dim, "-justify", "left",
              "-anchor", "nw"});
    tk_.call({"pack", texts + ".dtl", "-anchor", "w", "-pady", px2(8, 0)});
  }

  // Keys: Return and Enter press the focused button (the default one at first), Escape gives
  // the close button's answer, the arrow keys move between the buttons.
  tk::Command press = tk_.command([this, &buttons, &default_button] {
    const std::string focused = tk_.call({"focus"});
    const bool ours = std::find(buttons.begin(), buttons.end(), focused) != buttons.end();
    tk_.call({ours ? focused : default_button, "invoke"});
  });
  tk::Command step = tk_.command([this, &buttons](const tk::Args& a) {
    if (a.empty()) return;
    const std::string focused = tk_.call({"focus"});
    auto it = std::find(buttons.begin(), buttons.end(), focused);
    if (it == buttons.end()) return;
    const std::ptrdiff_t at = it - buttons.begin() + (a[0] == "next" ? 1 : -1);
    if (at < 0 || at >= static_cast<std::ptrdiff_t>(buttons.size())) return;
    tk_.call({"focus", buttons[static_cast<std::size_t>(at)]});
  });
  tk::Command gone =
      tk_.command([&answer, w, cancel = std::string(type->cancel)](const tk::Args& a) {
        if (!a.empty() && a[0] == w && answer.get().empty()) answer.set(cancel);
      });
  // The box keeps the keyboard on a button: where the system gives the focus to the box itself
  // when it activates it (Windows), the focus moves on to the default button.
  tk::Command to_button = tk_.command([this, w, &default_button](const tk::Args& a) {
    if (a.empty() || a[0] != w) return;
    // Tk settles the focus after the event's bindings have run: looked at once it has.
    tk_.after(0, [this, w, button = default_button] {
      if (!tk_.call_bool({"winfo", "exists", button})) return;
      if (tk_.call({"focus"}) == w) tk_.call({"focus", button});
    });
  });
  tk_.call({"bind", w, "<FocusIn>", Word::list({to_button.name(), "%W"})});
  for (const char* key : {"<Return>", "<KP_Enter>"}) tk_.call({"bind", w, key, press.name()});
  tk_.call({"bind", w, "<Escape>", commands.front().name()});  // the WM_DELETE_WINDOW answer
  tk_.call({"bind", w, "<Right>", Word::list({step.name(), "next"})});
  tk_.call({"bind", w, "<Left>", Word::list({step.name(), "prev"})});
  tk_.call({"bind", w, "<Destroy>", Word::list({gone.name(), "%W"})});

  // Centred on the window it belongs to, modal, with the focus on the default button.
  tk_.call({"::tk::PlaceWindow", w, "widget", top});
  // The grab needs the box on the screen, which a window manager may take a moment to grant.
  tk_.try_call({"tkwait", "visibility", w});
  if (!tk_.call_bool({"winfo", "exists", w})) return type->cancel;
  tk_.call({"::tk::SetFocusGrab", w, default_button});
  tk_.call({"tkwait", "variable", answer.name()});
  const std::string result = answer.get();
  if (tk_.call_bool({"winfo", "exists", w})) {
    tk_.call({"bind", w, "<Destroy>", ""});
    tk_.call({"::tk::RestoreFocusGrab", w, default_button, "destroy"});
  }
  return result;
}

bool ask_yes_no(tk::Interp& tk, const char* icon, const char* title, const std::string& text,
                bool default_yes) {
  return tk.call({"tk_messageBox", "-icon", icon, "-type", "yesno", "-default",
                  default_yes ? "yes" : "no", "-title", title, "-message",
                  drawable_text(tk, text)}) == "yes";
}

std::optional<std::string> dialog_start_dir() {
  std::optional<std::string> home = platform::home_dir();
  if (!home || home->empty()) return std::nullopt;
  return home;
}

namespace {

std::string choose(tk::Interp& tk, const char* command, const std::string& title,
                   const std::vector<FileType>& types = {}) {
  tk::Words words = {command, "-parent", ".", "-title", title};
  if (!types.empty()) {
    std::vector<tk::Word> list;
    for (const FileType& type : types) {
      std::vector<tk::Word> patterns(type.patterns.begin(), type.patterns.end());
      list.push_back(tk::Word::list({type.name, tk::Word::list(std::move(patterns))}));
    }
    words.emplace_back("-filetypes");
    words.push_back(tk::Word::list(std::move(list)));
  }
  if (std::optional<std::string> start = dialog_start_dir()) {
    words.emplace_back("-initialdir");
    words.emplace_back(*start);
  }
  return tk.call(words);
}

}  // namespace

std::string choose_file(tk::Interp& tk, const std::string& title) {
  return choose(tk, "tk_getOpenFile", title);
}

std::string choose_file(tk::Interp& tk, const std::string& title,
                        const std::vector<FileType>& types) {
  return choose(tk, "tk_getOpenFile", title, types);
}

std::string choose_directory(tk::Interp& tk, const std::string& title) {
  return choose(tk, "tk_chooseDirectory", title);
}

}  // namespace ardyx
