// Simple (one code point to one code point) Unicode case mapping from the system's own tables,
// whatever locale the process runs in. One declaration, one implementation per operating system.
#pragma once

namespace ardyx::platform {

// The lower and upper case of `cp`; `cp` itself where it has none, or the tables are missing.
char32_t unicode_lower(char32_t cp);
char32_t unicode_upper(char32_t cp);

}  // namespace ardyx::platform
