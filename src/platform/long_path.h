// The long form of Windows paths, as text. A path in the "\\?\" form reaches the file system
// as given, past the 260-character limit of the ordinary form, but the system no longer tidies
// it: it takes no '/' separators and no "." or ".." components. These functions do that tidying
// themselves, so they are plain text and are built (and tested) on every system; the Windows
// files of this layer call them through win32::long_path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ardyx::platform {

// The long form of a Windows path:
//   C:\dir\file, c:/dir/./x/../file      -> \\?\C:\dir\file (the drive letter as given)
//   \\server\share\dir                   -> \\?\UNC\server\share\dir
//   \\?\..., \??\..., \\.\... (device)   -> unchanged, the caller's exact form
// '/' becomes '\', repeated separators become one, "." goes, ".." takes the component before it
// away (never the drive's root or the share), and one trailing separator stays. Names are kept
// exactly, trailing dots and spaces included. No value for a path that is not absolute: a
// relative one, a drive-relative one ("C:x"), one rooted on the current drive ("\x"), a server
// without a share, and the empty text.
std::optional<std::string> long_path_form(std::string_view path);

// A path as the system answers it in the long form, given back in its ordinary form for display
// and for the records: \\?\C:\x -> C:\x, \\?\UNC\server\share\x -> \\server\share\x (the same
// for "\??\"). Any other path, among them a volume's \\?\Volume{...} name that has no drive
// letter and a volume itself (\\?\C:), is given back as it is.
std::string ordinary_path_form(std::string_view path);

}  // namespace ardyx::platform
