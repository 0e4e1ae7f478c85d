#include "ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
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

namespace {

// A whole number of pixels in `text` (Tk's screen distances without a unit), or nothing.
std::optional<long long> plain_pixels(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

// Carries sizes in pixels from one scale to another: the size at 100 % is recovered from the
// old value (exact for every value px() gave, as px() rounds to the nearest pixel at a scale of
// at least 1), then scaled again.
struct Rescaler {
  double from;
  double to;

  long long size(long long value) const {
    const long long at_100 = std::llround(static_cast<double>(value) / from);
    return std::llround(static_cast<double>(at_100) * to);
  }
  // A distance or a list of distances ("{15 5}"); text in other units stays as it is.
  std::optional<Word> word(tk::Interp& tk, const std::string& text) const {
    if (auto one = plain_pixels(text)) return Word(size(*one));
    const std::vector<std::string> items = tk.call_list({"lindex", text});
    if (items.size() < 2) return std::nullopt;
    std::vector<Word> scaled;
    for (const std::string& item : items) {
      auto value = plain_pixels(item);
      if (!value) return std::nullopt;
      scaled.emplace_back(size(*value));
    }
    return Word::list(std::move(scaled));
  }
};

// The named font that stands for the font description `font`, created on first use with the
// description's family, size and styles; `font` itself where it is already a named font or not
// a description of the form these widgets use ({family size ?style ...?}).
std::string named_font(tk::Interp& tk, std::set<std::string>& named, const std::string& font) {
  if (font.empty() || named.contains(font)) return font;
  const std::vector<std::string> parts = tk.call_list({"lindex", font});
  if (parts.size() < 2 || !plain_pixels(parts[1])) return font;
  const std::string name = "ardyx " + font;
  if (!named.contains(name)) {
    tk::Words create = {"font", "create", name, "-family", parts[0], "-size", parts[1]};
    for (std::size_t i = 2; i < parts.size(); ++i) {
      if (parts[i] == "bold") create.insert(create.end(), {"-weight", "bold"});
      if (parts[i] == "italic") create.insert(create.end(), {"-slant", "italic"});
      if (parts[i] == "underline") create.insert(create.end(), {"-underline", 1});
      if (parts[i] == "overstrike") create.insert(create.end(), {"-overstrike", 1});
    }
    tk.call(create);
    named.insert(name);
  }
  return name;
}

// The options of `widget` as Tk lists them ({name dbname class default value} each), by name;
// aliases (two items) are left out.
std::vector<std::pair<std::string, std::string>> widget_options(tk::Interp& tk,
                                                                const std::string& widget) {
  std::vector<std::pair<std::string, std::string>> options;
  for (const std::string& entry : tk.call_list({widget, "configure"})) {
    const std::vector<std::string> parts = tk.call_list({"lindex", entry});
    if (parts.size() == 5) options.emplace_back(parts[0], parts[4]);
  }
  return options;
}

void rescale_widget(tk::Interp& tk, const Rescaler& scale, std::set<std::string>& named,
                    const std::string& w) {
  const std::string cls = tk.call({"winfo", "class", w});
  // Themed widgets (TFrame, TScrollbar, ...) take their sizes from their styles.
  const bool ttk_widget = cls == "Treeview" || (cls.size() > 1 && cls[0] == 'T' &&
                                                std::isupper(static_cast<unsigned char>(cls[1])));
  // Sizes in pixels of the classic widgets; -width and -height are pixels for frames and
  // canvases, and for labels and buttons only while they show an image (else characters).
  static const std::set<std::string> kPixelOptions = {"-padx",
                                                      "-pady",
                                                      "-borderwidth",
                                                      "-highlightthickness",
                                                      "-wraplength",
                                                      "-spacing1",
                                                      "-spacing2",
                                                      "-spacing3",
                                                      "-insertwidth",
                                                      "-selectborderwidth",
                                                      "-activeborderwidth"};
  const bool sized_in_pixels =
      cls == "Frame" || cls == "Canvas" || cls == "Labelframe" || cls == "Toplevel";
  tk::Words configure = {w, "configure"};
  if (!ttk_widget) {
    const auto options = widget_options(tk, w);
    bool has_image = false;
    for (const auto& [name, value] : options) {
      if (name == "-image" && !value.empty()) has_image = true;
    }
    for (const auto& [name, value] : options) {
      const bool size_option = name == "-width" || name == "-height";
      if (kPixelOptions.contains(name) || (size_option && (sized_in_pixels || has_image))) {
        if (value.empty() || value == "0") continue;
        if (auto scaled = scale.word(tk, value)) configure.insert(configure.end(), {name, *scaled});
      } else if (name == "-font") {
        const std::string font = named_font(tk, named, value);
        if (font != value) configure.insert(configure.end(), {name, font});
      }
    }
  } else if (cls == "TProgressbar") {
    configure.insert(configure.end(), {"-length", scale.size(tk.call_int({w, "cget", "-length"}))});
  } else if (cls == "Treeview") {
    std::vector<std::string> columns = tk.call_list({w, "cget", "-columns"});
    columns.insert(columns.begin(), "#0");
    for (const std::string& c : columns) {
      tk.call({w, "column", c, "-width", scale.size(tk.call_int({w, "column", c, "-width"})),
               "-minwidth", scale.size(tk.call_int({w, "column", c, "-minwidth"}))});
    }
  }
  if (configure.size() > 2) tk.call(configure);

  if (cls == "Canvas") {
    tk.call({w, "scale", "all", 0, 0, scale.to / scale.from, scale.to / scale.from});
    for (const std::string& item : tk.call_list({w, "find", "all"})) {
      const std::string type = tk.call({w, "type", item});
      if (type == "text") {
        const std::string font = tk.call({w, "itemcget", item, "-font"});
        const std::string renamed = named_font(tk, named, font);
        if (renamed != font) tk.call({w, "itemconfigure", item, "-font", renamed});
      } else if (type != "window" && type != "image" && type != "bitmap") {
        const std::string width = tk.call({w, "itemcget", item, "-width"});
        if (auto scaled = scale.word(tk, width)) {
          tk.call({w, "itemconfigure", item, "-width", *scaled});
        }
      }
    }
  }

  // The padding its geometry manager gives it.
  const std::string manager = tk.call({"winfo", "manager", w});
  if (manager == "pack" || manager == "grid" || manager == "place") {
    const std::vector<std::string> info = tk.call_list({manager, "info", w});
    static const std::set<std::string> kPadding = {"-padx", "-pady", "-ipadx", "-ipady"};
    static const std::set<std::string> kPlaced = {"-x", "-y", "-width", "-height"};
    tk::Words again = {manager, "configure", w};
    for (std::size_t i = 0; i + 1 < info.size(); i += 2) {
      const bool pixels =
          manager == "place" ? kPlaced.contains(info[i]) : kPadding.contains(info[i]);
      if (!pixels || info[i + 1].empty() || info[i + 1] == "0") continue;
      if (auto scaled = scale.word(tk, info[i + 1])) again.insert(again.end(), {info[i], *scaled});
    }
    if (again.size() > 3) tk.call(again);
  }
  // The smallest sizes and padding of a grid's rows and columns.
  const std::vector<std::string> grid = tk.call_list({"grid", "size", w});
  if (grid.size() == 2) {
    for (const char* axis : {"columnconfigure", "rowconfigure"}) {
      const long long count = std::strtoll(grid[axis[0] == 'c' ? 0 : 1].c_str(), nullptr, 10);
      for (long long i = 0; i < count; ++i) {
        const long long minsize = tk.call_int({"grid", axis, w, i, "-minsize"});
        const long long pad = tk.call_int({"grid", axis, w, i, "-pad"});
        if (minsize == 0 && pad == 0) continue;
        tk.call({"grid", axis, w, i, "-minsize", scale.size(minsize), "-pad", scale.size(pad)});
      }
    }
  }
}

}  // namespace

double rescale_ui(tk::Interp& tk, double pixels_per_point) {
  const Rescaler scale{current_scale(), ui_scale_for(pixels_per_point)};
  std::set<std::string> named;
  for (const std::string& name : tk.call_list({"font", "names"})) named.insert(name);
  // Fonts first, while the old resolution holds: a font given as a description stays at the
  // size it resolved to while any widget uses it, whatever `tk scaling` says later, whereas a
  // named font resolves again whenever it is configured.
  std::vector<std::string> todo = {"."};
  while (!todo.empty()) {
    const std::string w = todo.back();
    todo.pop_back();
    for (const std::string& child : tk.call_list({"winfo", "children", w})) todo.push_back(child);
    rescale_widget(tk, scale, named, w);
  }
  const std::string heading = tk.call({"ttk::style", "lookup", "Custom.Treeview.Heading", "-font"});
  const std::string heading_font = named_font(tk, named, heading);
  if (heading_font != heading) {
    tk.call({"ttk::style", "configure", "Custom.Treeview.Heading", "-font", heading_font});
  }
  tk.call({"tk", "scaling", pixels_per_point});
  for (const std::string& name : tk.call_list({"font", "names"})) {
    tk.call({"font", "configure", name, "-size", tk.call({"font", "configure", name, "-size"})});
  }
  current_scale() = scale.to;
  // The styles' sizes, as setup_styles gives them.
  tk.call({"ttk::style", "configure", "Custom.Treeview", "-rowheight", px(30)});
  tk.call({"ttk::style", "configure", "Custom.Horizontal.TProgressbar", "-thickness", px(15)});
  tk.call({"ttk::style", "configure", "TScrollbar", "-arrowsize", px(12)});
  return current_scale();
}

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
  return {"-highlightthickness",  px(thickness),
          "-highlightbackground", surface,
          "-highlightcolor",      focus_ring_colour(colors)};
}

namespace {

// The relative luminance of a colour Tk knows, from its 16-bit channels.
double relative_luminance(tk::Interp& tk, const std::string& colour) {
  const std::vector<std::string> rgb = tk.call_list({"winfo", "rgb", ".", colour});
  if (rgb.size() != 3) return 0.0;
  double channel[3];
  for (int i = 0; i < 3; ++i) {
    const double c = std::strtod(rgb[static_cast<std::size_t>(i)].c_str(), nullptr) / 65535.0;
    channel[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2];
}

}  // namespace

double contrast_ratio(tk::Interp& tk, const std::string& a, const std::string& b) {
  const double la = relative_luminance(tk, a);
  const double lb = relative_luminance(tk, b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string disabled_text_colour(tk::Interp& tk, const Palette& colors, const std::string& fill) {
  if (contrast_ratio(tk, colors.text_dim, fill) >= kTextContrast) return colors.text_dim;
  return contrast_ratio(tk, colors.bg, fill) >= contrast_ratio(tk, colors.text, fill) ? colors.bg
                                                                                      : colors.text;
}

std::vector<tk::Command> bind_focus_aids(tk::Interp& tk, const Palette& colors) {
  std::vector<tk::Command> commands;
  // The button whose gap frames are placed now ("" for none), shared by the commands.
  auto placed = std::make_shared<std::string>();
  static constexpr const char* kSides[] = {"n", "s", "e", "w"};
  const auto gap_name = [](tk::Interp& interp, const std::string& w, const char* side) {
    const std::string parent = interp.call({"winfo", "parent", w});
    return (parent == "." ? std::string(".") : parent + ".") + "focus_gap_" + side;
  };
  // On "in", puts the gap around the button `w` where it needs one; on "out", takes it away.
  tk::Command focus_changed = tk.command([&tk, &colors, placed, gap_name](const tk::Args& args) {
    if (args.size() != 2) return;
    const std::string& w = args[0];
    if (!placed->empty()) {
      if (tk.call_bool({"winfo", "exists", *placed})) {
        for (const char* side : kSides)
          tk.try_call({"place", "forget", gap_name(tk, *placed, side)});
      }
      placed->clear();
    }
    if (args[1] != "in" || !tk.call_bool({"winfo", "exists", w})) return;
    const std::string ring = tk.call({w, "cget", "-highlightcolor"});
    if (contrast_ratio(tk, ring, tk.call({w, "cget", "-bg"})) >= kRingContrast) return;
    const long long h = tk.call_int({w, "cget", "-highlightthickness"});
    if (h <= 0) return;
    const long long t = std::max(1, px(2));
    for (const char* side : kSides) {
      const std::string gap = gap_name(tk, w, side);
      if (!tk.call_bool({"winfo", "exists", gap})) {
        tk.call({"frame", gap, "-bg", colors.bg, "-bd", 0, "-highlightthickness", 0, "-takefocus",
                 0, "-width", 1, "-height", 1});
      }
      const std::string s = side;
      tk::Words where = {"place", gap, "-in", w};
      if (s == "n" || s == "s") {
        where = joined(std::move(where), {"-x", h, "-relwidth", 1, "-width", -2 * h, "-height", t});
        where = joined(std::move(where),
                       s == "n" ? tk::Words{"-y", h} : tk::Words{"-rely", 1, "-y", -(h + t)});
      } else {
        where =
            joined(std::move(where), {"-y", h, "-relheight", 1, "-height", -2 * h, "-width", t});
        where = joined(std::move(where),
                       s == "w" ? tk::Words{"-x", h} : tk::Words{"-relx", 1, "-x", -(h + t)});
      }
      tk.call(where);
      tk.call({"raise", gap, w});
    }
    *placed = w;
  });
  // The classes have no focus bindings of their own; the window's replace those of an earlier
  // window on the same interpreter, whose commands are gone with it.
  for (const char* widget_class : {"Button", "Checkbutton"}) {
    tk.call({"bind", widget_class, "<FocusIn>", Word::list({focus_changed.name(), "%W", "in"})});
    tk.call({"bind", widget_class, "<FocusOut>", Word::list({focus_changed.name(), "%W", "out"})});
  }
  // Shift+Tab leaves a read-only text view as Tab does. Tk's text bindings swallow Shift+Tab
  // in every state (on Windows, where it is not the separate key ISO_Left_Tab of X11, the
  // keyboard would stay trapped in the log view); only an editable view keeps it, as it keeps
  // Tab for a tab character.
  tk.call({"bind", "Text", "<Shift-Tab>", "if {[%W cget -state] eq \"normal\"} break"});
  // A table reached by Tab: its keyboard cursor on a row, the first selected one or the first.
  tk::Command enter_table = tk.command([&tk](const tk::Args& args) {
    if (args.size() != 1) return;
    const std::string& tree = args[0];
    if (!tk.call({tree, "focus"}).empty()) return;
    const std::vector<std::string> rows = tk.call_list({tree, "children", ""});
    if (rows.empty()) return;
    const std::vector<std::string> selection = tk.call_list({tree, "selection"});
    const std::string& row = selection.empty() ? rows.front() : selection.front();
    tk.call({tree, "focus", row});
    if (selection.empty()) tk.call({tree, "selection", "set", Word::list({row})});
    tk.call({tree, "see", row});
  });
  tk.call({"bind", "Treeview", "<<TraverseIn>>", Word::list({enter_table.name(), "%W"})});
  commands.push_back(std::move(focus_changed));
  commands.push_back(std::move(enter_table));
  return commands;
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
                     "-disabledforeground",
                     disabled_text_colour(tk, colors, button.bg),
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
