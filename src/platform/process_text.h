// The texts the process layer reads, parsed without touching the system: the process-listing
// tools' output and the lines of /proc/PID/stat and /proc/PID/status. Pure functions, built on
// every system, so that each form can be tested and fuzzed anywhere.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace ardyx::platform::process_text {

// The kernel's mark after the path of an executable that was deleted or replaced.
inline constexpr std::string_view kDeletedMark = " (deleted)";

// Whether `text` ends in the mark (with something before it).
bool ends_with_deleted_mark(std::string_view text);

// The output of `ps -o pid=,exe=`: one "PID PATH" per line, "-" for a process without a
// readable executable. Each process's image name is the last '/' component of its path, with
// the deleted mark and surrounding quotes removed; lines that name no executable are left out.
std::vector<ToolProcess> parse_ps_output(std::string_view output);

// The UTF-8 text of `tasklist /FO CSV /NH`: "image name","pid",... per line. Lines that are not
// a quoted record, or whose second field is not a decimal id, are left out.
std::vector<ToolProcess> parse_tasklist_csv(std::string_view output);

// The state letter of a /proc/PID/stat text ("PID (COMM) S ..."): the command name may hold
// ')', spaces and line breaks, so the state is the letter two places after the text's last ')'.
// No value when there is none.
std::optional<char> stat_state(std::string_view stat);

// The real user id of the "Uid:" line of a /proc/PID/status text (real, effective, saved, file
// system), or no value when there is no such line or it starts with no number.
std::optional<unsigned long> status_real_uid(std::string_view status);

}  // namespace ardyx::platform::process_text
