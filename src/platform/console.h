// Standard output and error of a command-line program, in UTF-8 on every system.
//
// On Linux the bytes are written as they are. On Windows a console shows UTF-16 text whatever
// its code page: when the stream is a console the text is converted and written as such; when
// it is a file or a pipe, the UTF-8 bytes go through unchanged, which is what a program reading
// the output (a log shipper, PowerShell with UTF-8 input) expects.
//
// Threading: each call writes its text whole, but calls from several threads may interleave;
// the caller serialises them.
#pragma once

#include <string_view>

namespace ardyx::platform {

// Writes all of `text` to standard output / standard error. False when it could not be written
// (a closed pipe, a full disk).
bool write_stdout(std::string_view text);
bool write_stderr(std::string_view text);

}  // namespace ardyx::platform
