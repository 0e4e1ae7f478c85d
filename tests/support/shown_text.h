// What a label or button shows as its text for a text that may start with a symbol: where the
// toolkit cannot draw the symbols (Tk 8 on Windows) the window shows the symbol as an image
// beside the rest of the text.
#pragma once

#include <string>
#include <string_view>

#include "tk/interp.h"
#include "ui/symbol_text.h"

namespace ardyx::testing {

// `text` itself where symbols are drawn as text; otherwise `text` without its leading symbol
// and the blanks after it.
inline std::string shown_text(tk::Interp& tk, std::string_view text) {
  if (symbol_drawing(tk) == SymbolDrawing::kText) return std::string(text);
  const std::optional<LeadingSymbol> symbol = leading_symbol(text);
  if (!symbol) return std::string(text);
  std::string_view rest = symbol->rest;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace ardyx::testing
