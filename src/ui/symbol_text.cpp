/*
 * Decides how a text that begins with an emoji reaches Tk: unchanged, or as a photo image followed
 * by the remaining text. symbol_text and symbol_image both ask for the process-wide rule first
 * and, where images are needed, split off the leading code point, fit the font's size to a shipped
 * image size and look up a PNG by that pair. A failed lookup is no error: symbol_text then gives
 * the remaining text alone, symbol_image no value. The rule and the image directory are static and
 * stay fixed after first use, while the images live in the interpreter under derived names.
 */
#include "ui/symbol_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "platform/files.h"
#include "platform/paths.h"
#include "tk/text.h"

namespace ardyx {

namespace {

constexpr char32_t kEmojiPresentation = 0xFE0F;

// The code point at the start of `text` and its length in bytes; no value for malformed UTF-8.
std::optional<std::pair<char32_t, std::size_t>> first_code_point(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Checked before the loop, so that text[i] stays in range when the text ends inside a character.
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: F0 9F 93 81 goes 0, 0x1F, 0x7D3, 0x1F4C1.
    cp = (cp << 6) | (byte & 0x3F);
  }
  return std::pair<char32_t, std::size_t>{cp, length};
}

// Characters that count as symbols on their own, such as U+2705; others in the BMP need U+FE0F
// after them.
bool in_bmp_emoji_block(char32_t cp) {
  return (cp >= 0x2300 && cp <= 0x23FF) || (cp >= 0x2600 && cp <= 0x27BF) ||
         (cp >= 0x2B00 && cp <= 0x2BFF);
}

std::string_view without_leading_blanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

}  // namespace

SymbolDrawing symbol_drawing_for(std::string_view windowing_system, std::string_view tcl_version) {
  if (windowing_system != "win32") return SymbolDrawing::kText;
  // Tcl 9 keeps every character whole; 8.x on Windows splits those outside the BMP in two.
  int major = 0;
  // Parsing stops at the first non-digit, so "8.6" gives 8. A version without a leading number
  // sets the error and ends in kImages.
  const auto [end, error] =
      std::from_chars(tcl_version.data(), tcl_version.data() + tcl_version.size(), major);
  (void)end;
  if (error == std::errc{} && major >= 9) return SymbolDrawing::kText;
  return SymbolDrawing::kImages;
}

std::string drawable_text(std::string_view text, SymbolDrawing drawing) {
  std::string shown = tk::display_text(text);
  return drawing == SymbolDrawing::kImages ? text::bmp_only_text(shown) : shown;
}

std::string drawable_text(tk::Interp& tk, std::string_view text) {
  return drawable_text(text, symbol_drawing(tk));
}

SymbolDrawing symbol_drawing(tk::Interp& tk) {
  static const SymbolDrawing drawing =
      symbol_drawing_for(tk.call({"tk", "windowingsystem"}), tk.call({"info", "tclversion"}));
  return drawing;
}

std::optional<LeadingSymbol> leading_symbol(std::string_view text) {
  const auto first = first_code_point(text);
  if (!first) return std::nullopt;
  const auto [cp, length] = *first;
  std::string_view rest = text.substr(length);
  const auto next = first_code_point(rest);
  const bool presentation = next && next->first == kEmojiPresentation;
  // The selector goes with its symbol; left in, it would start the text beside the image.
  if (presentation) rest = rest.substr(next->second);
  // The 0x80 floor keeps ASCII out: a digit followed by U+FE0F stays ordinary text.
  const bool symbol = cp >= 0x10000 || in_bmp_emoji_block(cp) || (cp >= 0x80 && presentation);
  if (!symbol) return std::nullopt;
  // `rest` is a view into the caller's text and must not outlive it.
  return LeadingSymbol{cp, rest};
}

int symbol_image_size(int pixels) {
  int best = kSymbolImageSizes[0];
  for (int size : kSymbolImageSizes) {
    // With sizes ascending, <= lets the later one win a tie: 18 is 2 from both 16 and 20 and gives
    // 20. Sizes beyond the ends give 16 or 96.
    if (std::abs(size - pixels) <= std::abs(best - pixels)) best = size;
  }
  return best;
}

tk::Words symbol_text_options(std::string_view text, SymbolDrawing drawing, int pixels,
                              const SymbolImageLookup& image_for, std::string_view text_option) {
  if (drawing == SymbolDrawing::kText) return {text_option, text};
  const std::optional<LeadingSymbol> symbol = leading_symbol(text);
  if (!symbol) return {text_option, text, "-image", "", "-compound", "none"};
  if (std::optional<std::string> image = image_for(symbol->code_point, symbol_image_size(pixels))) {
    // The blank that starts `rest` stays as the gap after the image; without an image it would
    // only indent the text, so it is stripped below.
    return {text_option, symbol->rest, "-image", *image, "-compound", "left"};
  }
  return {text_option, without_leading_blanks(symbol->rest), "-image", "", "-compound", "none"};
}

const std::string& symbol_images_dir() {
  static const std::string dir = [] {
    const std::string exe_dir = platform::executable_dir().value_or(".");
    const std::string beside = platform::join(exe_dir, "emoji");
    const std::string installed = platform::join(exe_dir, "../share/ardyx/emoji");
    for (const std::string& candidate : {beside, installed}) {
      auto st = platform::file_status(candidate, /*follow_links=*/true);
      if (st && st->type == platform::EntryType::kDirectory) return candidate;
    }
    return beside;
  }();
  return dir;
}

SymbolImageLookup symbol_image_files(tk::Interp& tk, std::string dir) {
  // The lookup holds `tk` by reference, so the interpreter must outlive it; `dir` is its own copy.
  return
      [&tk, dir = std::move(dir)](char32_t code_point, int pixels) -> std::optional<std::string> {
        char base[32];
        std::snprintf(base, sizeof base, "%x-%d", static_cast<unsigned>(code_point), pixels);
        // The name tells the directories apart, so two of them never share an image.
        char dir_key[24];
        std::snprintf(dir_key, sizeof dir_key, "%zx", std::hash<std::string>{}(dir));
        const std::string name = std::string("ardyx_symbol_") + dir_key + "_" + base;
        // Tk fails this query for an unknown name, so success means the image exists and its file
        // need not be read again. A failed creation is not remembered and is tried again at the
        // next lookup.
        if (tk.try_call({"image", "type", name})) return name;
        if (!tk.try_call({"image", "create", "photo", name, "-file",
                          platform::join(dir, std::string(base) + ".png")})) {
          return std::nullopt;
        }
        return name;
      };
}

namespace {

// The size of `font` in pixels: Tk gives it in points, or in pixels as a negative number.
int font_pixels(tk::Interp& tk, const tk::Word& font) {
  const long long size = tk.call_int({"font", "actual", font, "-size"});
  if (size < 0) return static_cast<int>(-size);
  // Points depend on the screen's scaling: at 96 dpi, 12p is 16 pixels.
  return static_cast<int>(tk.call_int({"winfo", "pixels", ".", std::to_string(size) + "p"}));
}

}  // namespace

tk::Words symbol_text(tk::Interp& tk, std::string_view text, const tk::Word& font,
                      std::string_view text_option) {
  const SymbolDrawing drawing = symbol_drawing(tk);
  // Returning here spares the font query and the directory search where no image is used.
  if (drawing == SymbolDrawing::kText) return {text_option, text};
  return symbol_text_options(text, drawing, font_pixels(tk, font),
                             symbol_image_files(tk, symbol_images_dir()), text_option);
}

std::optional<SymbolImage> symbol_image(tk::Interp& tk, std::string_view text,
                                        const tk::Word& font) {
  if (symbol_drawing(tk) == SymbolDrawing::kText) return std::nullopt;
  const std::optional<LeadingSymbol> symbol = leading_symbol(text);
  if (!symbol) return std::nullopt;
  const int size = symbol_image_size(font_pixels(tk, font));
  std::optional<std::string> image =
      symbol_image_files(tk, symbol_images_dir())(symbol->code_point, size);
  if (!image) return std::nullopt;
  return SymbolImage{std::move(*image), std::string(without_leading_blanks(symbol->rest))};
}

tk::Words joined(tk::Words words, const tk::Words& more) {
  // `more` goes last because Tk expects options after the widget path and subcommand.
  words.insert(words.end(), more.begin(), more.end());
  return words;
}

}  // namespace ardyx
