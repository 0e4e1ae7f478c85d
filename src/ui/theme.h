// The window's look shared by the frame and every page: the palette, the font families, the
// themed-widget styles, the flat buttons and the toolkit-wide settings (Chinese dialog texts,
// keyboard presses of focused buttons).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tk/interp.h"

namespace ardyx {

// The window's colour map; every page takes its colours from here.
struct Palette {
  std::string bg = "#0a0e17";
  std::string sidebar = "#111827";
  std::string card = "#1f2937";
  std::string accent = "#10b981";
  std::string accent_hover = "#059669";
  std::string warning = "#f59e0b";
  std::string danger = "#ef4444";
  std::string text = "#f9fafb";
  std::string text_dim = "#9ca3af";
  std::string border = "#374151";
  std::string success = "#10b981";
};

// The window's scale: every size in pixels that the window and its pages give is a size at
// 96 dots per inch (100 %) and goes through px(), so that the layout grows with the fonts, which
// Tk sizes in points by the display's resolution. 1 at 96 dpi, 1.5 at 144, 2 at 192.

// The scale for a display of `pixels_per_point` (Tk's `tk scaling`; 96 dpi is 4/3): rounded to
// the nearest quarter, the steps Windows offers (a 100 dpi X server is at 100 %, 120 dpi at
// 125 %), and never below 1 (a display under 96 dpi keeps the 100 % layout, its fonts only
// get smaller).
double ui_scale_for(double pixels_per_point);

// Settles the scale from `tk` (its `tk scaling`; on Windows the DPI of the monitor the window
// is on, to which `tk scaling` is then set as well, so that fonts follow it). Call before the
// first widget is built; setup_styles does. UI thread only.
double settle_ui_scale(tk::Interp& tk);

// The scale as last settled (1 before).
double ui_scale();

// Moves the window built on `tk` to the display resolution `pixels_per_point` (a `tk scaling`;
// on Windows a monitor's DPI / 72) while it runs: sets `tk scaling`, turns every font of the
// widgets, canvas items and table headings into a named font and makes every named font resolve
// again at the new resolution, and gives every size in pixels (widget options, packing and grid
// padding, canvas items, table columns, the styles' sizes) its value at the new scale, taken
// from its value at the old one. Returns the new scale, which ui_scale() then tells. The window's
// own size and smallest size are the caller's. UI thread only.
double rescale_ui(tk::Interp& tk, double pixels_per_point);

// `pixels` at 100 % in pixels at the current scale, rounded to the nearest pixel.
int px(int pixels);

// A Tk word of two sizes through px(), for options such as `-pady {15 5}`.
tk::Word px2(int first, int second);

// Font families. On Linux fontconfig substitutes installed fonts (DejaVu, Noto CJK, Noto Color
// Emoji) for the Windows families named here; on Windows a family that is not installed is
// replaced at start by the first installed one of its fallbacks (settle_font_families).
inline constexpr std::string_view kUiFontFamily = "Microsoft YaHei UI";
inline constexpr std::string_view kIconFontFamily = "Segoe UI";
inline constexpr std::string_view kLogFontFamily = "Consolas";

// The family to use for `wanted` where Tk runs on `windowing_system` with the font families
// `installed` (Tk's `font families`): on "win32", `wanted` when installed, else the first
// installed fallback with Chinese glyphs, else `wanted` (Tk picks its default). Elsewhere
// `wanted`. Names compare without regard to case; the installed spelling is returned.
std::string font_family_for(std::string_view wanted, const std::vector<std::string>& installed,
                            std::string_view windowing_system);

// Settles the three families once for the process, from the first interpreter that calls it
// (setup_styles does). UI thread only, like the fonts below.
void settle_font_families(tk::Interp& tk);

// The UI family as settled, for fonts built outside this file (the tray's menu).
const std::string& ui_font_family();

// A font word for -font options: the UI family at `size` points, bold when asked.
tk::Word ui_font(int size, bool bold = false);
// The family of the large emoji icons.
tk::Word icon_font(int size);
// The fixed-width family of the log view.
tk::Word log_font(int size);

// Settles the font families (settle_font_families), makes the "default" theme current and
// configures the tables', progress bars' and scrollbars'
// styles from the palette.
void setup_styles(tk::Interp& tk, const Palette& colors);

// Makes the toolkit's own dialogs (message boxes, file and directory choosers) speak Simplified
// Chinese. Call before the first dialog opens.
void use_chinese_dialogs(tk::Interp& tk);

// The keyboard's Return (and keypad Enter) presses the focused button or check button. The
// returned command must live as long as the bindings are wanted.
tk::Command bind_return_to_invoke(tk::Interp& tk);

// The contrast ratio of two colours (any colour Tk knows), from 1 to 21: (L1 + 0.05) / (L2 +
// 0.05) of their relative luminances, the lighter one first.
double contrast_ratio(tk::Interp& tk, const std::string& a, const std::string& b);

// The smallest contrast of a focus ring with what it touches, and of a button's text, enabled or
// disabled, with the button.
inline constexpr double kRingContrast = 3.0;
inline constexpr double kTextContrast = 4.5;

// The colour of the keyboard focus ring: the light text colour, which stands out on every
// surface of the window (the page, the cards, the sidebar).
inline const std::string& focus_ring_colour(const Palette& colors) { return colors.text; }

// The text colour of a disabled button on `fill`: the dimmed text colour where it stays readable
// on the fill (kTextContrast), else the palette's dark or light text, whichever reads better.
std::string disabled_text_colour(tk::Interp& tk, const Palette& colors, const std::string& fill);

// What the keyboard needs beyond Tk's own traversal (Tab, Shift+Tab, Space):
// - a focused button or check button whose fill the ring does not stand out from (the light ring
//   on a green button) shows a dark gap inside its ring, so that the ring reads against the
//   button as well as against the surface; the gap is four thin frames placed over the edge of
//   the button's fill, named <parent>.focus_gap_n/_s/_e/_w;
// - a table reached by Tab puts its keyboard cursor on its first row (and selects that row when
//   nothing is selected), so that the arrow keys move from there: a tree view without a focus
//   item ignores them.
// The returned commands must live as long as the bindings are wanted. UI thread only.
std::vector<tk::Command> bind_focus_aids(tk::Interp& tk, const Palette& colors);

// A flat button: no border, a hand cursor, colours that stay the same while the pointer is over
// it or presses it (X11 Tk would otherwise turn it light grey with black text), text that stays
// readable while disabled (disabled_text_colour), and a focus ring that is invisible until the
// button has the keyboard focus.
struct FlatButton {
  std::string text;
  tk::Word font = ui_font(11);
  std::string bg;
  std::string fg;
  // The background while hovered or pressed; the normal background when empty.
  std::string active_bg = {};
  // Padding at 100 %; the button applies px() to it.
  int padx = 25;
  int pady = 10;
  // The colour of the surface the button sits on, which the hidden focus ring takes.
  std::string surface = {};
  // Where the text sits in the button ("w": at the left edge, after padx).
  std::string anchor = "center";
};

// Creates the button `path` with `command` (a command name) and returns its path. A text that
// starts with a symbol the toolkit cannot draw shows the symbol's image before the rest, spaced
// like the text and with the button's padding kept (symbol_image).
const std::string& create_flat_button(tk::Interp& tk, const Palette& colors,
                                      const std::string& path, const FlatButton& button,
                                      const std::string& command);

// The options that give a widget with a highlight border a focus ring: `thickness` pixels (at
// 100 %, through px()) in the focus ring's colour while focused, the `surface` colour otherwise.
tk::Words focus_ring(const Palette& colors, const std::string& surface, int thickness = 2);

}  // namespace ardyx
