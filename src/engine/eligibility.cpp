/*
 * Sorts files into those a scan judges and those it passes over, first by name and then, for a
 * candidate, by its first bytes. name_rule gives a rule, and max_size_for turns that rule into the
 * size up to which the file is worth opening. For a candidate, content_type then reads the head,
 * and its answer brings a size limit of its own and, through judged_name, the name that the
 * detection steps go by. No function here opens a file or keeps state, so the caller supplies the
 * bytes and applies the limits.
 */
#include "engine/eligibility.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "engine/container.h"
#include "engine/posixpath.h"
#include "engine/settings.h"
#include "engine/winpath.h"

namespace ardyx {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes its length from `a` alone and would run
  // past a shorter `b`. The casts matter too: std::tolower is undefined for a negative char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

#if !defined(_WIN32)
// Extensions that Linux programs and libraries are published under, whose content still has to
// show an executable: sorted, lower case.
constexpr std::array<std::string_view, 6> kExecutableSuffixes = {
    ".appimage", ".bin", ".elf", ".out", ".run", ".so",
};

// "libx.so.6", "python3.11", "tool-2.1": an extension of digits alone is a version, not a type.
bool is_version_suffix(std::string_view ext) {
  // The extension includes its dot. Without the size test a lone "." would pass, since all_of is
  // true for an empty range.
  return ext.size() > 1 &&
         std::all_of(ext.begin() + 1, ext.end(), [](char c) { return c >= '0' && c <= '9'; });
}
#endif

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The interpreter that a "#!" line names: its program's last component, or, for env, the first
// word after it that is neither an option nor a variable assignment.
std::string_view interpreter_of(std::string_view head) {
  // Needs a head that starts with "#!": substr throws if fewer than two bytes are there.
  std::string_view line = head.substr(2);
  line = line.substr(0, line.find_first_of("\r\n"));
  std::size_t pos = 0;
  // Each call moves `pos` past one word; an empty result means the line is used up.
  const auto next_word = [&]() {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
    return line.substr(start, pos - start);
  };
  const auto program = [](std::string_view word) {
    const std::size_t slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
  };
  std::string_view word = program(next_word());
  if (word != "env") return word;
  // For "#!/usr/bin/env -S LANG=C python3 -u" this passes over "-S" and "LANG=C" and returns
  // "python3". It ends because each turn uses up a word, and a line with none left gives an empty
  // name.
  for (;;) {
    const std::string_view arg = next_word();
    if (arg.empty()) return arg;
    if (arg[0] == '-' || arg.find('=') != std::string_view::npos) continue;
    return program(arg);
  }
}

// The interpreter's name without a version ("python3.11" -> "python", "php8" -> "php").
std::string_view without_version(std::string_view name) {
  while (!name.empty() &&
         ((name.back() >= '0' && name.back() <= '9') || name.back() == '.' || name.back() == '-')) {
    name.remove_suffix(1);
  }
  return name;
}

ContentType script_type(std::string_view interpreter) {
  const std::string_view name = without_version(interpreter);
  static constexpr std::array<std::string_view, 7> kShells = {"ash",  "bash", "dash", "ksh",
                                                              "mksh", "sh",   "zsh"};
  if (std::find(kShells.begin(), kShells.end(), name) != kShells.end()) return ContentType::kShell;
  if (name == "python") return ContentType::kPython;
  if (name == "perl") return ContentType::kPerl;
  if (name == "ruby") return ContentType::kRuby;
  if (name == "php") return ContentType::kPhp;
  if (name == "node" || name == "nodejs") return ContentType::kNode;
  if (name == "pwsh" || name == "powershell") return ContentType::kPowerShell;
  // An empty name, from a bare "#!" or an env line without a program, also ends here, so the file
  // is still judged.
  return ContentType::kOtherScript;
}

}  // namespace

bool is_desktop_entry(std::string_view name) {
  const std::optional<std::string_view> ext = posixpath::extension(name);
  return ext && ascii_iequal(*ext, ".desktop");
}

bool is_autostart_dir(std::string_view dir) {
#if defined(_WIN32)
  (void)dir;
  return false;
#else
  return posixpath::last_component(dir) == "autostart";
#endif
}

NameRule name_rule(std::string_view name, bool in_autostart, bool by_content) {
  const std::optional<std::string_view> ext = hostpath::extension(name);
  if (!ext) return by_content ? NameRule::kContent : NameRule::kNone;
  // Checked before lowering, so an overlong name costs no copy. The 16 characters include the dot.
  if (ext->size() > 16) return NameRule::kNone;  // far longer than any listed extension
  const std::string lowered = winpath::lower(*ext);
  // The search relies on SCAN_EXTENSIONS being sorted and in lower case. It comes before the
  // container test, so an extension on both lists gets the scan extension's size limit.
  if (std::binary_search(SCAN_EXTENSIONS.begin(), SCAN_EXTENSIONS.end(),
                         std::string_view(lowered))) {
    return NameRule::kExtension;
  }
  if (is_container_extension(lowered)) return NameRule::kContainer;
#if !defined(_WIN32)
  if (in_autostart && lowered == ".desktop") return NameRule::kExtension;
  // "libz.so.1.2" has the extension ".2" and becomes a candidate as a version, "setup.run" as a
  // listed suffix.
  if (by_content && (std::binary_search(kExecutableSuffixes.begin(), kExecutableSuffixes.end(),
                                        std::string_view(lowered)) ||
                     is_version_suffix(lowered))) {
    return NameRule::kContent;
  }
#else
  (void)in_autostart;
#endif
  return NameRule::kNone;
}

std::uint64_t max_size_for(NameRule rule) {
  switch (rule) {
    case NameRule::kContainer:
    case NameRule::kContent:
      // The larger of the two limits, so that no candidate is dropped here that the limit of its
      // type, once known, would still admit.
      return std::max(kContainerMaxFileBytes, kMaxFileSizeBytes);
    case NameRule::kExtension:
      return kMaxFileSizeBytes;
    case NameRule::kNone:
      break;
  }
  return 0;
}

ContentType content_type(std::string_view head, std::string_view name) {
  head = head.substr(0, std::min(head.size(), kContentHeadBytes));
  // The literal is split because "E" is a hex digit: written in one piece, the escape would take
  // it in as part of the first byte.
  if (starts_with(head,
                  "\x7f"
                  "ELF") ||
      starts_with(head, "MZ")) {
    return ContentType::kExecutable;
  }
  // Tested before the container formats, so a script with an archive attached is judged as a
  // script.
  if (starts_with(head, "#!")) return script_type(interpreter_of(head));
  if (sniff_container(head, name) != ContainerFormat::kNone) return ContentType::kContainer;
  return ContentType::kNotEligible;
}

std::string_view type_extension(ContentType type) {
  switch (type) {
    case ContentType::kShell:
      return ".sh";
    case ContentType::kPython:
      return ".py";
    case ContentType::kPerl:
      return ".pl";
    case ContentType::kRuby:
      return ".rb";
    case ContentType::kPhp:
      return ".php";
    case ContentType::kNode:
      return ".js";
    case ContentType::kPowerShell:
      return ".ps1";
    // Executables, containers and scripts of other interpreters add nothing, so judged_name
    // returns their names unchanged.
    default:
      return {};
  }
}

// Zero for kByName, because the limit of a file judged by its name comes from the overload for
// NameRule.
std::uint64_t max_size_for(ContentType type) {
  switch (type) {
    case ContentType::kByName:
    case ContentType::kNotEligible:
      return 0;
    case ContentType::kContainer:
      return kContainerMaxFileBytes;
    default:
      return kMaxFileSizeBytes;
  }
}

std::string judged_name(std::string_view name, ContentType type) {
  std::string judged(name);
  // Added, never substituted: "backup" found to be a shell script becomes "backup.sh", and
  // "setup.run" found to be Python becomes "setup.run.py".
  judged += type_extension(type);
  return judged;
}

}  // namespace ardyx
