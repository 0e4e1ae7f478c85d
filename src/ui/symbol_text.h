// Texts that start with a symbol (an emoji such as the sidebar's "📁 自定义扫描"), shown as text
// where the toolkit can draw the symbol and as a small colour image before the rest of the text
// where it cannot: Tk 8.6 on Windows keeps characters outside the Basic Multilingual Plane as two
// halves of a surrogate pair and draws two boxes. The images are PNG files shipped with the
// program (data/emoji/, drawn by scripts/make_emoji_images.py), named
// <code point in hex>-<pixels>.png.
//
// Typical use, for a label and for a menu entry:
//
//   tk.call(joined({"label", path, "-font", ui_font(12)},
//                  symbol_text(tk, "📧 问题反馈邮箱:", ui_font(12))));
//   tk.call(joined({menu, "add", "command", "-command", cmd},
//                  symbol_text(tk, "🔒 隔离文件", "TkMenuFont", "-label")));
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tk/interp.h"

namespace ardyx {

// How the window shows the symbols that start its texts.
enum class SymbolDrawing {
  kText,    // in the text itself: the toolkit draws them (X11 with fontconfig)
  kImages,  // as images before the text: the toolkit would draw boxes (Tk 8 on Windows)
};

// The rule, from Tk's windowing system ("x11", "win32", "aqua") and Tcl's version ("8.6").
SymbolDrawing symbol_drawing_for(std::string_view windowing_system, std::string_view tcl_version);
// The rule for this process, decided once from the first interpreter asked.
SymbolDrawing symbol_drawing(tk::Interp& tk);

// A text's leading symbol: its code point (without the emoji variation selector U+FE0F that may
// follow it) and the text after it, separator included (" 快速扫描").
struct LeadingSymbol {
  char32_t code_point;
  std::string_view rest;
};
// No value when the text does not start with a symbol. A symbol is any character outside the
// Basic Multilingual Plane, or one of the BMP's emoji blocks (technical symbols, miscellaneous
// symbols, dingbats and U+2B00..U+2BFF), or any BMP character followed by U+FE0F.
std::optional<LeadingSymbol> leading_symbol(std::string_view text);

// The image sizes shipped, in pixels, smallest first (the generator's SIZES).
inline constexpr int kSymbolImageSizes[] = {16, 20, 24, 32, 48, 64, 96};
// The shipped size nearest to `pixels` (the larger one on a tie).
int symbol_image_size(int pixels);

// The name of a Tk photo image of `code_point` at `pixels` (one of kSymbolImageSizes), or no
// value when there is none.
using SymbolImageLookup =
    std::function<std::optional<std::string>(char32_t code_point, int pixels)>;

// The options that show `text` through `text_option` ("-text" for labels and buttons, "-label"
// for menu entries), by rule and case:
//   kText:                         {text_option, text}, nothing else
//   kImages, a symbol, its image:  {text_option, rest, "-image", img, "-compound", "left"}
//   kImages, a symbol, no image:   {text_option, rest without leading blanks, "-image", "",
//                                   "-compound", "none"}
//   kImages, no symbol:            {text_option, text, "-image", "", "-compound", "none"}
// With kImages the image options are always given, so that reconfiguring a widget that showed a
// symbol before takes its image away. `pixels` is the size wanted (the font's size).
tk::Words symbol_text_options(std::string_view text, SymbolDrawing drawing, int pixels,
                              const SymbolImageLookup& image_for,
                              std::string_view text_option = "-text");

// The directory of the symbol images: <exe dir>/emoji in the build tree, else
// <exe dir>/../share/ardyx/emoji when installed; the first of them when neither exists. Looked
// up once.
const std::string& symbol_images_dir();

// Photo images of `tk` read from `dir`, created on first use under a fixed name per symbol and
// size and reused after that. A missing or unreadable file gives no value.
SymbolImageLookup symbol_image_files(tk::Interp& tk, std::string dir);

// symbol_text_options for this process's rule, the images of symbol_images_dir() and the size of
// `font` (a -font value such as ui_font(12) or "TkMenuFont").
tk::Words symbol_text(tk::Interp& tk, std::string_view text, const tk::Word& font,
                      std::string_view text_option = "-text");

// Where symbol_text would show an image: the image's name and the text after the symbol without
// its leading blanks. No value where it shows text only (the rule is kText, the text has no
// symbol, or its image is missing). For widgets that lay out the image themselves.
struct SymbolImage {
  std::string image;
  std::string text;
};
std::optional<SymbolImage> symbol_image(tk::Interp& tk, std::string_view text,
                                        const tk::Word& font);

// `text` as a table row, the log view or a message box shows it: in the readable form of
// tk::display_text, and with kImages every character outside the BMP spelled `\U0001F9A0`
// rather than drawn as boxes. Only for showing; the program keeps and compares the text itself.
std::string drawable_text(std::string_view text, SymbolDrawing drawing);
// drawable_text for this process's rule.
std::string drawable_text(tk::Interp& tk, std::string_view text);

// `words` followed by `more`: a widget command with the options of symbol_text.
tk::Words joined(tk::Words words, const tk::Words& more);

}  // namespace ardyx
