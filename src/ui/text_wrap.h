// Line breaking for the text views that show paths (the log view, the message boxes): Tk's word
// wrapping breaks only at spaces, so a long path, which has none, would be cut anywhere inside a
// name. A view set up here breaks lines at spaces and, inside a long run without them, after a
// path separator; only a run longer than a line with neither is cut where it must be.
#pragma once

#include <string>
#include <string_view>

#include "tk/interp.h"

namespace ardyx {

// The text tag that hides the zero-width break points: configured -elide on a view by
// setup_wrapping. Hidden text takes no room and is left out of the view's selection and of what
// the view copies, so a copied path is the path itself.
inline constexpr std::string_view kBreakTag = "wrap_break";

// Word wrapping for the text widget `text`, the break tag's -elide, and a copy (Ctrl+C,
// <<Copy>>) that leaves the break points out. The returned command must live as long as the
// widget.
tk::Command setup_wrapping(tk::Interp& tk, const std::string& text);

// Appends to `words` (the arguments of a text widget's insert) `text` with `tags` (a tag name or
// a list word of them): in pieces, with a hidden break point after each path separator ('/' or
// '\\') of every run of more than kLongRun characters without a space, unless the separator ends
// the run. Shorter runs stay whole: they move to the next line when they do not fit.
inline constexpr std::size_t kLongRun = 20;
void append_wrapped(tk::Words& words, std::string_view text, const tk::Word& tags,
                    const tk::Word& break_tags);

}  // namespace ardyx

namespace ardyx {

// `text` with line breaks put in so that no line is wider than `width` pixels in `font`, for a
// label: lines break at spaces (which the break takes), after path separators, and between
// Chinese characters, though never before a closing punctuation mark; a piece wider than a line
// is cut between characters. The line breaks already in `text` stay.
std::string wrap_lines(tk::Interp& tk, const tk::Word& font, std::string_view text, int width);

}  // namespace ardyx
