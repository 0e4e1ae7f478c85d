/*
 * Builds the output lines for findings, incomplete scans, errors and the final summary, each as
 * text or as JSON. The text branch passes paths, names and messages through text_value, which
 * escapes what could break or disturb a line. The JSON branch starts from header, adds its fields
 * in output order and ends in dumped, which leaves the escaping to the JSON library. Nothing is
 * kept between calls; the caller supplies the time, for which utc_now gives the right form.
 */
#include "cli/report.h"

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace ardyx::cli {

namespace {

using Json = nlohmann::ordered_json;

#if defined(_WIN32)
constexpr bool kEscapeBackslash = false;  // the separator, never part of a name
#else
// Doubling a real backslash keeps a name that holds the four characters \x1b apart from the escape
// for the single byte 0x1B: the name shows as \\x1b.
constexpr bool kEscapeBackslash = true;
#endif

// The length of the well-formed UTF-8 sequence at the start of `s` (not a control character),
// or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s) {
  // The cast matters where char is signed: without it a byte such as 0xE4 would be negative and
  // match none of the ranges below. `s` must not be empty, since byte 0 is read at once.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(0);
  std::size_t n = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and 0x80 to 0xBF only continue a sequence, so
  // all of these fall through to 0. So does ASCII, which text_value handles before it calls here.
  if (b >= 0xC2 && b <= 0xDF)
    n = 2;
  else if (b >= 0xE0 && b <= 0xEF)
    n = 3;
  else if (b >= 0xF0 && b <= 0xF4)
    n = 4;
  else
    return 0;
  // A sequence cut off by the end of the text is refused before its missing bytes could be read.
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  // Overlong forms, surrogates and code points past U+10FFFF.
  if (b == 0xE0 && byte(1) < 0xA0) return 0;
  // ED A0 80 would be the surrogate U+D800; on the last check of this kind, F4 90 80 80 would be
  // U+110000.
  if (b == 0xED && byte(1) > 0x9F) return 0;
  if (b == 0xF0 && byte(1) < 0x90) return 0;
  if (b == 0xF4 && byte(1) > 0x8F) return 0;
  // C1 control characters (U+0080 to U+009F) move a terminal as C0 ones do.
  if (b == 0xC2 && byte(1) < 0xA0) return 0;
  return n;
}

// A path for a JSON object: the text itself where it is UTF-8, otherwise the text with each
// byte that is not UTF-8 replaced, and its bytes in `bytes_key` as hexadecimal digits so that a
// program can still act on the file.
void put_path(Json& object, const char* key, const char* bytes_key, const std::string& path) {
  if (text::is_valid_utf8(path)) {
    object[key] = path;
    return;
  }
  object[key] = path;  // replaced when dumped
  object[bytes_key] = text::to_hex(path);
}

// Indent -1 keeps the object on one line, and a line break inside a value is escaped, so the
// newline added here is the only one. The replace handler puts U+FFFD for bad UTF-8, where the
// default handler would throw.
std::string dumped(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// ordered_json keeps insertion order, so these four fields lead every object.
Json header(const char* type, const std::string& time) {
  Json object;
  object["schema_version"] = kSchemaVersion;
  // Names the lines among a shipper's others (a fleet's rules pick them out by it).
  object["program"] = "ardyx-scan";
  object["type"] = type;
  object["time"] = time;
  return object;
}

std::string shown_path(const ThreatInfo& threat) {
  std::string shown = text_value(threat.path);
  if (!threat.member.empty()) shown += " » " + text_value(threat.member);
  return shown;
}

}  // namespace

// Every turn removes at least one byte, so the loop ends. For the bytes 61 0A FF the result is
// a\x0a\xff.
std::string text_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  while (!value.empty()) {
    const unsigned char b = static_cast<unsigned char>(value[0]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '\\' && kEscapeBackslash)
        out += "\\\\";
      else
        out.push_back(static_cast<char>(b));
      value.remove_prefix(1);
      continue;
    }
    if (b >= 0x80) {
      // When this yields 0, just the first byte is escaped and reading resumes at the next: C3 41
      // becomes \xc3 followed by A, and the control character C2 85 becomes \xc2\x85.
      if (const std::size_t n = utf8_sequence(value); n > 0) {
        out.append(value.substr(0, n));
        value.remove_prefix(n);
        continue;
      }
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02x", b);
    out += escape;
    value.remove_prefix(1);
  }
  return out;
}

std::string finding_line(bool json, const std::string& time, const ThreatInfo& threat,
                         const std::optional<QuarantineOutcome>& quarantine) {
  if (!json) {
    std::string line = "发现威胁: " + shown_path(threat) + "（" + text_value(threat.threat_type) +
                       "，来源 " + text_value(threat.source) + "）";
    // Three cases stay distinct: no quarantine asked adds nothing, while success and failure each
    // add their own ending.
    if (quarantine) {
      line += quarantine->done ? "，已隔离" : "，隔离失败: " + text_value(quarantine->error);
    }
    return line + "\n";
  }
  Json object = header("finding", time);
  put_path(object, "path", "path_bytes", threat.path);
  if (!threat.member.empty()) object["member"] = threat.member;
  object["threat"] = threat.threat_type;
  object["source"] = threat.source;
  object["severity"] = threat.severity;
  object["md5"] = threat.md5;
  // The key is left out when no quarantine was asked, so false always means a failed attempt.
  if (quarantine) {
    object["quarantined"] = quarantine->done;
    if (!quarantine->done) object["quarantine_error"] = quarantine->error;
  }
  return dumped(object);
}

std::string not_fully_scanned_line(bool json, const std::string& time, const std::string& path,
                                   const std::string& reason) {
  if (!json) return "未完全扫描: " + text_value(path) + "（" + text_value(reason) + "）\n";
  Json object = header("not_fully_scanned", time);
  put_path(object, "path", "path_bytes", path);
  object["reason"] = reason;
  return dumped(object);
}

std::string error_line(bool json, const std::string& time, const std::string& path,
                       const std::string& message) {
  if (!json) {
    return "ardyx-scan: " + (path.empty() ? "" : text_value(path) + ": ") + text_value(message) +
           "\n";
  }
  Json object = header("error", time);
  // An empty path stands for an error tied to no file: the field is left out here, as the prefix
  // is in the text form.
  if (!path.empty()) put_path(object, "path", "path_bytes", path);
  object["message"] = message;
  return dumped(object);
}

std::string summary_line(bool json, const std::string& time, const Summary& s) {
  if (!json) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", s.seconds);
    std::string line = "扫描完成: 文件 " + std::to_string(s.files) + " 个，威胁 " +
                       std::to_string(s.threats) + " 个，无法读取 " + std::to_string(s.unreadable) +
                       " 个，未完全扫描 " + std::to_string(s.not_fully_scanned) + " 个，排除 " +
                       std::to_string(s.excluded) + " 个";
    // One failure is enough to show both counts: with 0 moved and 2 failed, the line reports 0
    // quarantined and then 2 failures. The JSON form writes every count, zeros included.
    if (s.quarantined + s.quarantine_failed > 0) {
      line += "，已隔离 " + std::to_string(s.quarantined) + " 个";
      if (s.quarantine_failed > 0)
        line += "，隔离失败 " + std::to_string(s.quarantine_failed) + " 个";
    }
    if (s.errors > 0) line += "，错误 " + std::to_string(s.errors) + " 个";
    return line + "，用时 " + seconds + " 秒\n";
  }
  Json object = header("summary", time);
  // Starting from an explicit array makes an empty list come out as [] and not null.
  Json paths = Json::array();
  for (const std::string& path : s.paths) paths.push_back(path);
  object["paths"] = std::move(paths);
  object["files"] = s.files;
  object["threats"] = s.threats;
  object["unreadable"] = s.unreadable;
  object["not_fully_scanned"] = s.not_fully_scanned;
  object["excluded"] = s.excluded;
  object["quarantined"] = s.quarantined;
  object["quarantine_failed"] = s.quarantine_failed;
  object["errors"] = s.errors;
  object["exit_status"] = s.exit_status;
  object["seconds"] = s.seconds;
  object["threads"] = s.threads;
  object["cache"] = s.cache;
  object["signatures"] = s.signatures;
  object["rules"] = s.rules;
  return dumped(object);
}

std::string utc_now() {
  using namespace std::chrono;
  // Whole seconds are split into a date and the time since midnight: 1000000000 seconds after the
  // epoch is day 11574 plus 6400 seconds, giving 2001-09-09T01:46:40Z.
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss<seconds> clock(now - day);
  char text[32];
  // The casts fix the argument types to match the format, since the count types of chrono differ
  // between platforms.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), long(clock.hours().count()),
                long(clock.minutes().count()), long(clock.seconds().count()));
  return text;
}

}  // namespace ardyx::cli
