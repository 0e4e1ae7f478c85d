#include "platform/process_text.h"

#include <cstdlib>
#include <string>

namespace ardyx::platform::process_text {
namespace {

std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

// Splits off the first line of `rest` (without its '\n').
std::string_view next_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

// The fields of one CSV line: "a","b ""c""",d -> a | b "c" | d.
std::vector<std::string> csv_fields(std::string_view line) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(std::move(field));
  return fields;
}

}  // namespace

bool ends_with_deleted_mark(std::string_view text) {
  return text.size() > kDeletedMark.size() &&
         text.substr(text.size() - kDeletedMark.size()) == kDeletedMark;
}

std::vector<ToolProcess> parse_ps_output(std::string_view output) {
  std::vector<ToolProcess> out;
  output = trim(output);
  while (!output.empty()) {
    std::string_view line = trim(next_line(output));
    if (line.empty()) continue;
    size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 18) continue;
    ProcessId pid = std::stol(std::string(line.substr(0, digits)));
    std::string_view exe = trim(line.substr(digits));
    // "-": a kernel thread, a zombie or an executable we may not read.
    if (exe.empty() || exe == "-") continue;
    if (ends_with_deleted_mark(exe)) exe.remove_suffix(kDeletedMark.size());
    const auto slash = exe.rfind('/');
    std::string_view name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
    while (!name.empty() && name.front() == '"') name.remove_prefix(1);
    while (!name.empty() && name.back() == '"') name.remove_suffix(1);
    if (name.empty()) continue;
    out.push_back({pid, std::string(name)});
  }
  return out;
}

std::vector<ToolProcess> parse_tasklist_csv(std::string_view output) {
  std::vector<ToolProcess> out;
  while (!output.empty()) {
    std::string_view line = trim(next_line(output));
    // Lines that are not a quoted record ("INFO: No tasks are running ...") name no process.
    if (line.empty() || line.front() != '"') continue;
    auto fields = csv_fields(line);
    if (fields.size() < 2) continue;
    std::string_view name = trim(fields[0]);
    std::string_view pid_text = trim(fields[1]);
    if (name.empty() || pid_text.empty() || pid_text.size() > 18) continue;
    bool digits = true;
    for (char c : pid_text) digits &= c >= '0' && c <= '9';
    if (!digits) continue;
    out.push_back({std::stol(std::string(pid_text)), std::string(name)});
  }
  return out;
}

std::optional<char> stat_state(std::string_view stat) {
  const auto close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

std::optional<unsigned long> status_real_uid(std::string_view status) {
  while (!status.empty()) {
    const std::string_view line = next_line(status);
    if (!line.starts_with("Uid:")) continue;
    const std::string rest(line.substr(4));
    char* end = nullptr;
    const unsigned long uid = std::strtoul(rest.c_str(), &end, 10);
    if (end == rest.c_str()) return std::nullopt;
    return uid;
  }
  return std::nullopt;
}

}  // namespace ardyx::platform::process_text
