#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "platform/native_window.h"
#include "ui/symbol_text.h"

namespace ardyx {

using tk::Word;

namespace {

// Where a family is missing on Windows, these stand in for it, best first. Every family tries
// its own list first (none for the UI family), then the Chinese one: the labels and the log view
// show Chinese text. The last Chinese ones are fonts of a Linux host that wine hands on.
// clang-format off
constexpr std::string_view kChineseFallbacks[] = {
    "Microsoft YaHei", "SimHei", "SimSun", "NSimSun", "Noto Sans CJK SC", "WenQuanYi Micro Hei",
    "Droid Sans Fallback"};
// clang-format on
// The large symbols: the emoji fonts, then the UI family.
constexpr std::string_view kIconFallbacks[] = {"Segoe UI Emoji", "Segoe UI Symbol",
                                               "Microsoft YaHei UI"};
// The log view: fixed-width Chinese fonts first.
constexpr std::string_view kLogFallbacks[] = {"NSimSun", "Noto Sans Mono CJK SC", "SimSun"};

struct FontFamilies {
  std::string ui{kUiFontFamily};
  std::string icon{kIconFontFamily};
  std::string log{kLogFontFamily};
};

FontFamilies& font_families() {
  static FontFamilies families;
  return families;
}

// Pixels per point at 96 dots per inch.
constexpr double kPointsAt96Dpi = 96.0 / 72.0;

double& current_scale() {
  static double scale = 1.0;
  return scale;
}

bool same_family(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string font_family_for(std::string_view wanted, const std::vector<std::string>& installed,
                            std::string_view windowing_system) {
  if (windowing_system != "win32") return std::string(wanted);
  const auto installed_as = [&installed](std::string_view candidate) -> const std::string* {
    for (const std::string& family : installed) {
      if (same_family(candidate, family)) return &family;
    }
    return nullptr;
  };
  std::span<const std::string_view> own_fallbacks;
  if (wanted == kIconFontFamily) own_fallbacks = kIconFallbacks;
  if (wanted == kLogFontFamily) own_fallbacks = kLogFallbacks;
  for (std::span<const std::string_view> candidates :
       {std::span<const std::string_view>(&wanted, 1), own_fallbacks,
        std::span<const std::string_view>(kChineseFallbacks)}) {
    for (std::string_view candidate : candidates) {
      if (const std::string* family = installed_as(candidate)) return *family;
    }
  }
  return std::string(wanted);
}

double ui_scale_for(double pixels_per_point) {
  if (!(pixels_per_point > 0) || !std::isfinite(pixels_per_point)) return 1.0;
  const double steps = std::round(pixels_per_point / kPointsAt96Dpi * 4.0);
  return std::max(1.0, steps / 4.0);
}

double settle_ui_scale(tk::Interp& tk) {
  double pixels_per_point = tk.call_double({"tk", "scaling"});
  // Where the system names the DPI of the window's monitor, that decides; Tk took the primary
  // screen's. The root window's identifier exists before the window is mapped.
  if (auto id = tk.try_call({"winfo", "id", "."})) {
    char* end = nullptr;
    const unsigned long long handle = std::strtoull(id->c_str(), &end, 0);
    if (end != id->c_str() && *end == '\0' && handle != 0) {
      const unsigned dpi = platform::window_dpi(static_cast<std::uintptr_t>(handle));
      if (dpi > 0 && std::abs(dpi / 72.0 - pixels_per_point) > 0.01) {
        pixels_per_point = dpi / 72.0;
        tk.call({"tk", "scaling", pixels_per_point});
      }
    }
  }
  current_scale() = ui_scale_for(pixels_per_point);
  return current_scale();
}

double ui_scale() { return current_scale(); }

int px(int pixels) { return static_cast<int>(std::lround(pixels * current_scale())); }

tk::Word px2(int first, int second) { return Word::list({px(first), px(second)}); }

void settle_font_families(tk::Interp& tk) {
  static std::once_flag settled;
  std::call_once(settled, [&tk] {
    const std::string windowing_system = tk.call({"tk", "windowingsystem"});
    if (windowing_system != "win32") return;
    const std::vector<std::string> installed = tk.call_list({"font", "families"});
    FontFamilies& families = font_families();
    families.ui = font_family_for(kUiFontFamily, installed, windowing_system);
    families.icon = font_family_for(kIconFontFamily, installed, windowing_system);
    families.log = font_family_for(kLogFontFamily, installed, windowing_system);
  });
}

const std::string& ui_font_family() { return font_families().ui; }

tk::Word ui_font(int size, bool bold) {
  const std::string& family = font_families().ui;
  if (bold) return Word::list({family, size, "bold"});
  return Word::list({family, size});
}

tk::Word icon_font(int size) { return Word::list({font_families().icon, size}); }

tk::Word log_font(int size) { return Word::list({font_families().log, size}); }

void setup_styles(tk::Interp& tk, const Palette& colors) {
  settle_font_families(tk);
  settle_ui_scale(tk);
  tk.call({"ttk::style", "theme", "use", "default"});
  tk.call({"ttk::style", "configure", "Custom.Treeview", "-background", colors.card, "-foreground",
           colors.text, "-fieldbackground", colors.card, "-rowheight", px(30)});
  tk.call({"ttk::style", "map", "Custom.Treeview", "-background",
           Word::list({"selected", colors.accent})});
  tk.call({"ttk::style", "configure", "Custom.Treeview.Heading", "-background", colors.sidebar,
           "-foreground", colors.text, "-font", ui_font(10, true)});
  // Headings keep their look under the pointer instead of the theme's light grey.
  tk.call({"ttk::style", "map", "Custom.Treeview.Heading", "-background",
           Word::list({"active", colors.sidebar})});
  tk.call({"ttk::style", "configure", "Custom.Horizontal.TProgressbar", "-background",
           colors.accent, "-troughcolor", colors.sidebar, "-thickness", px(15)});
  // Dark scrollbars for every themed scrollbar of the window. The theme's sizes (12-pixel
  // arrows, a 15-pixel bar) are given again, scaled.
  tk.call({"ttk::style", "configure", "TScrollbar", "-background", colors.card, "-troughcolor",
           colors.sidebar, "-bordercolor", colors.border, "-arrowcolor", colors.text_dim,
           "-lightcolor", colors.card, "-darkcolor", colors.card, "-relief", "flat", "-arrowsize",
           px(12)});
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
  return {"-highlightthickness", px(thickness), "-highlightbackground", surface,
          "-highlightcolor",     colors.accent};
}

namespace {

// `image` with `margin` transparent columns to its left, made once per image and margin.
std::string left_padded(tk::Interp& tk, const std::string& image, int margin) {
  if (margin <= 0) return image;
  const std::string padded = image + "_left" + std::to_string(margin);
  if (tk.try_call({"image", "type", padded})) return padded;
  const long long width = tk.call_int({"image", "width", image});
  const long long height = tk.call_int({"image", "height", image});
  tk.call({"image", "create", "photo", padded, "-width", width + margin, "-height", height});
  tk.call({padded, "copy", image, "-to", margin, 0});
  return padded;
}

}  // namespace

const std::string& create_flat_button(tk::Interp& tk, const Palette& colors,
                                      const std::string& path, const FlatButton& button,
                                      const std::string& command) {
  const std::string& active = button.active_bg.empty() ? button.bg : button.active_bg;
  tk::Words words = {"button",
                     path,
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
                     "-anchor",
                     button.anchor,
                     "-pady",
                     px(button.pady),
                     "-cursor",
                     "hand2",
                     "-command",
                     command};
  if (std::optional<SymbolImage> symbol = symbol_image(tk, button.text, button.font)) {
    // Tk puts a compound button's -padx between its image and its text as well: the gap is
    // made a space's width, and the rest of the padding comes back through a wider image (text
    // at the left edge) or a button wider by that much on either side (text in the middle).
    const int gap = static_cast<int>(tk.call_int({"font", "measure", button.font, " "}));
    const int margin = std::max(0, px(button.padx) - gap);
    std::string image = symbol->image;
    if (button.anchor == "w") {
      image = left_padded(tk, image, margin);
    } else {
      const long long content = tk.call_int({"image", "width", image}) + gap +
                                tk.call_int({"font", "measure", button.font, symbol->text});
      words = joined(std::move(words), {"-width", content + 2 * margin});
    }
    words = joined(std::move(words),
                   {"-text", symbol->text, "-image", image, "-compound", "left", "-padx", gap});
  } else {
    words = joined(std::move(words), symbol_text(tk, button.text, button.font));
    words = joined(std::move(words), {"-padx", px(button.padx)});
  }
  for (Word& w : focus_ring(colors, button.surface.empty() ? colors.bg : button.surface)) {
    words.push_back(std::move(w));
  }
  tk.call(words);
  return path;
}

}  // namespace ardyx
