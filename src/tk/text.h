// Turning arbitrary bytes into text that Tcl can take and a user can read. Linux file names and
// messages built from them are byte strings and need not be valid UTF-8.
#pragma once

#include "base/text.h"

namespace ardyx::tk {

// Returns `bytes` unchanged when it is well-formed UTF-8. Otherwise every byte that is not part of
// a well-formed sequence (a stray continuation byte, a cut-off sequence, an overlong form, an
// encoded surrogate, a code point above U+10FFFF) is replaced by the four characters `\xNN`, NN
// being its value in upper-case hexadecimal, so that two different broken names stay different on
// screen. Everything else, NUL and control characters included, is kept as it is.
using text::display_text;

// True when `bytes` is well-formed UTF-8 in the sense above.
using text::is_valid_utf8;

}  // namespace ardyx::tk
