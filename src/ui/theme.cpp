#include "ui/theme.h"

#include <utility>

namespace ardyx {

using tk::Word;

tk::Word ui_font(int size, bool bold) {
  if (bold) return Word::list({kUiFontFamily, size, "bold"});
  return Word::list({kUiFontFamily, size});
}

tk::Word icon_font(int size) { return Word::list({kIconFontFamily, size}); }

void setup_styles(tk::Interp& tk, const Palette& colors) {
  tk.call({"ttk::style", "theme", "use", "default"});
  tk.call({"ttk::style", "configure", "Custom.Treeview", "-background", colors.card, "-foreground",
           colors.text, "-fieldbackground", colors.card, "-rowheight", 30});
  tk.call({"ttk::style", "map", "Custom.Treeview", "-background",
           Word::list({"selected", colors.accent})});
  tk.call({"ttk::style", "configure", "Custom.Treeview.Heading", "-background", colors.sidebar,
           "-foreground", colors.text, "-font", ui_font(10, true)});
  // Headings keep their look under the pointer instead of the theme's light grey.
  tk.call({"ttk::style", "map", "Custom.Treeview.Heading", "-background",
           Word::list({"active", colors.sidebar})});
  tk.call({"ttk::style", "configure", "Custom.Horizontal.TProgressbar", "-background",
           colors.accent, "-troughcolor", colors.sidebar});
  // Dark scrollbars for every themed scrollbar of the window.
  tk.call({"ttk::style", "configure", "TScrollbar", "-background", colors.card, "-troughcolor",
           colors.sidebar, "-bordercolor", colors.border, "-arrowcolor", colors.text_dim,
           "-lightcolor", colors.card, "-darkcolor", colors.card, "-relief", "flat"});
  tk.call({"ttk::style", "map", "TScrollbar", "-background",
           Word::list({"pressed", colors.accent_hover, "active", colors.border}), "-arrowcolor",
           Word::list({"disabled", colors.border})});
}

void use_chinese_dialogs(tk::Interp& tk) {
  tk.call({"package", "require", "msgcat"});
  tk.call({"::msgcat::mclocale", "zh_cn"});
  // Tk loaded its catalogs for the locale it started with; load them again for zh_cn.
  tk.call(
      {"::msgcat::mcload", tk.call({"file", "join", tk.call({"set", "::tk_library"}), "msgs"})});
  // Tk's own catalog answers a yes/no question with "确定" and "取消"; a question is answered
  // with "是" and "否".
  struct Text {
    const char* english;
    const char* chinese;
  };
  for (const Text& t : {Text{"&Yes", "&是"}, Text{"&No", "&否"}, Text{"Yes", "是"},
                        Text{"No", "否"}, Text{"yes", "是"}, Text{"no", "否"}}) {
    tk.call({"namespace", "eval", "::tk",
             Word::list({"::msgcat::mcset", "zh_cn", t.english, t.chinese})});
  }
}

tk::Command bind_return_to_invoke(tk::Interp& tk) {
  tk::Command invoke = tk.command([&tk](const tk::Args& args) {
    if (args.size() != 1) return;
    if (tk.call({args[0], "cget", "-state"}) == "disabled") return;
    tk.call({args[0], "invoke"});
  });
  for (const char* widget_class : {"Button", "Checkbutton"}) {
    for (const char* key : {"<Return>", "<KP_Enter>"}) {
      tk.call({"bind", widget_class, key, Word::list({invoke.name(), "%W"})});
    }
  }
  return invoke;
}

tk::Words focus_ring(const Palette& colors, const std::string& surface, int thickness) {
  return {"-highlightthickness", thickness,    "-highlightbackground", surface,
          "-highlightcolor",     colors.accent};
}

const std::string& create_flat_button(tk::Interp& tk, const Palette& colors,
                                      const std::string& path, const FlatButton& button,
                                      const std::string& command) {
  const std::string& active = button.active_bg.empty() ? button.bg : button.active_bg;
  tk::Words words = {"button",
                     path,
                     "-text",
                     button.text,
                     "-font",
                     button.font,
                     "-bg",
                     button.bg,
                     "-fg",
                     button.fg,
                     "-activebackground",
                     active,
                     "-activeforeground",
                     button.fg,
                     "-bd",
                     0,
                     "-relief",
                     "flat",
                     "-overrelief",
                     "flat",
                     "-padx",
                     button.padx,
                     "-pady",
                     button.pady,
                     "-cursor",
                     "hand2",
                     "-command",
                     command};
  for (Word& w : focus_ring(colors, button.surface.empty() ? colors.bg : button.surface)) {
    words.push_back(std::move(w));
  }
  tk.call(words);
  return path;
}

}  // namespace ardyx
