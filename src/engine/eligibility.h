// Which files a scan judges. Most are told by their names alone (the scan extensions, container
// names); where names carry no type, as on Linux, a file whose name says nothing is a candidate,
// and its first bytes decide: an ELF or PE executable, a "#!" script or a container is judged,
// anything else is not. A script told by its first line is judged as its interpreter's script
// type, so the heuristics read it as they read a file of that extension.
//
// The name rules cost no query of the file system: a tree of photos costs its listing and
// nothing more. Only candidates are opened for their first bytes, from the same descriptor that
// the verdict then reads, and the rescan index records what those bytes showed, so that an
// unchanged candidate costs one status query on a rescan.
//
// Threading: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ardyx {

// What a file's name (and, for a desktop entry, its folder) says before anything is read.
enum class NameRule : std::uint8_t {
  kNone,       // not judged
  kExtension,  // a scan extension, or a desktop entry in an autostart folder
  kContainer,  // a container's name: judged up to kContainerMaxFileBytes
  kContent,    // a candidate: its first bytes decide
};

// Whether a scan takes candidates: on Linux every scan does; on Windows, where extensions mean
// what they say, only the quick scan's folders do, and only for names without an extension.
#if defined(_WIN32)
inline constexpr bool kContentCandidatesEverywhere = false;
#else
inline constexpr bool kContentCandidatesEverywhere = true;
#endif

// The rule for a file named `name` (its last component is enough) in a folder that is an
// autostart folder (`in_autostart`, see is_autostart_dir), with candidates when `by_content`.
NameRule name_rule(std::string_view name, bool in_autostart, bool by_content);
// Whether a folder's path names an autostart folder, whose desktop entries a desktop session
// starts at log-in: a folder named "autostart" (~/.config/autostart, /etc/xdg/autostart). Never
// on Windows, whose Startup folder holds shortcuts of scan extensions.
bool is_autostart_dir(std::string_view dir);
// Whether a name is a desktop entry's (".desktop", any case).
bool is_desktop_entry(std::string_view name);
// The largest file that a rule lets the scan judge (a candidate's largest, before its type is
// known, is that of a container).
std::uint64_t max_size_for(NameRule rule);

// What a candidate's first bytes show. The values are stored in the rescan index: never
// renumbered. kByName is the value of a record of a file judged by its name.
enum class ContentType : std::uint8_t {
  kByName = 0,
  kNotEligible = 1,  // nothing that is judged: the file is passed over
  kExecutable = 2,   // ELF, or a DOS/PE executable ("MZ")
  kContainer = 3,    // see sniff_container
  kShell = 4,        // #! sh, bash, dash and the other Bourne-style shells
  kPython = 5,
  kPerl = 6,
  kRuby = 7,
  kPhp = 8,
  kNode = 9,
  kPowerShell = 10,
  kOtherScript = 11,  // #! with another interpreter: judged by its digest, not by the heuristics
};
inline constexpr std::uint8_t kLastContentType = 11;

// How many first bytes content_type() looks at.
inline constexpr std::size_t kContentHeadBytes = 512;
// The type that `head` (a candidate's first bytes, up to kContentHeadBytes) shows; `name` is the
// file's name, which tells mail and raw lzma apart (see sniff_container).
ContentType content_type(std::string_view head, std::string_view name);
// The extension that the steps judge a file of this type by (".sh", ".py", ...); empty for a
// type that adds none.
std::string_view type_extension(ContentType type);
// The largest file of this type that the scan judges.
std::uint64_t max_size_for(ContentType type);
// The name the steps judge a candidate of this type by: `name` with the type's extension added.
std::string judged_name(std::string_view name, ContentType type);

}  // namespace ardyx
