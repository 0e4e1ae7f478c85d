/*
 * Turns sidecars and intent records into JSON text and back. The text from write goes back through
 * parse, whose object restore_path, original_mode and listing_record then read; parse_intent uses
 * the same parse but rejects the whole record when a required field is unusable. Paths are bytes
 * that JSON text may be unable to hold, so an intent stores them as hex and a sidecar adds hex
 * only where needed.
 */
#include "quarantine/sidecar.h"
#include "base/text.h"

#include <exception>

#include "platform/paths.h"

namespace ardyx::sidecar {
namespace {

// Gives exactly four octal digits, highest first, so 0644 becomes "0644"; the shift of 9 reaches
// the set-id and sticky bits.
std::string mode_text(unsigned mode) {
  std::string digits;
  for (int shift = 9; shift >= 0; shift -= 3) digits.push_back(char('0' + ((mode >> shift) & 7)));
  return digits;
}

// Takes one to four octal digits, so the result never exceeds 07777; a JSON number is refused.
// "755" runs 7, 61, 493, which is 0755.
std::optional<unsigned> parse_mode(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return mode;
}

// A missing key and a value of another type both read as empty.
std::string string_or_empty(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string readable_utf8(const std::string& text) {
  // Dumping replaces the invalid bytes, and parsing the literal again removes the quotes and
  // escapes that dumping added.
  return Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace))
      .get<std::string>();
}

std::string shown(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write(const std::string& original_path, const ThreatInfo& threat,
                  const std::string& time_stamp, unsigned mode) {
  // The replacing dump below would lose invalid bytes for good, so the hex key must carry them.
  const bool raw = !text::is_valid_utf8(original_path);
  Json info;
  info["original_path"] = raw ? readable_utf8(original_path) : original_path;
  info["md5"] = threat.md5;
  // The whole file is stored; the threat text keeps where inside it the threat was found.
  info["threat_type"] = threat.member.empty()
                            ? threat.threat_type
                            : threat.threat_type + "（位于 " + threat.member + "）";
  info["severity"] = threat.severity;
  info["quarantine_time"] = time_stamp;
  if (raw) info[kOriginalPathBytesKey] = text::to_hex(original_path);
  info[kOriginalModeKey] = mode_text(mode & 07777);
  return info.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse(const std::string& text) {
  // Without exceptions, a failed parse yields a discarded value, which is not an object either, so
  // one test covers both cases.
  Json info = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!info.is_object()) return std::nullopt;
  return info;
}

RestorePath restore_path(const Json& info) {
  RestorePath out;
  if (auto bytes = info.find(kOriginalPathBytesKey); bytes != info.end()) {
    // A damaged bytes key is an error, with no fallback to original_path, whose replaced
    // characters could name a different file.
    if (!bytes->is_string() || !text::from_hex(bytes->get<std::string>(), out.path)) {
      out.path.clear();
      out.error = std::string("隔离记录的 ") + kOriginalPathBytesKey + " 无效";
      return out;
    }
  } else if (auto path = info.find("original_path"); path != info.end() && !path->is_null()) {
    if (!path->is_string()) {
      out.error = "隔离记录的 original_path 不是文本";
      return out;
    }
    out.path = path->get<std::string>();
  }
  // No path is not an error: both fields stay empty, so callers must test both.
  if (out.path.empty()) return out;
  // A NUL would cut the path short at the system call and put the file somewhere else.
  if (out.path.find('\0') != std::string::npos) {
    out.error = "原路径含有空字符: " + shown(out.path);
  } else if (!platform::is_absolute_path(out.path)) {
    out.error = "原路径不是绝对路径: " + shown(out.path);
  }
  return out;
}

std::optional<unsigned> original_mode(const Json& info) {
  auto it = info.find(kOriginalModeKey);
  if (it == info.end()) return std::nullopt;
  return parse_mode(*it);
}

Json listing_record(Json info, const std::string& filename) {
  // When restore would use the bytes, show them, so that what the page shows is where the
  // file goes.
  if (info.contains(kOriginalPathBytesKey)) {
    RestorePath target = restore_path(info);
    if (target.error.empty() && !target.path.empty()) {
      info["original_path"] = readable_utf8(target.path);
    }
  }
  // Assigning to an existing key would keep its old position in the ordered object; erasing it
  // first puts it last.
  info.erase("quarantine_filename");
  info["quarantine_filename"] = filename;
  return info;
}

std::string write_intent(const Intent& intent) {
  Json record;
  record["op"] = intent.op == Intent::Op::quarantine ? "quarantine" : "restore";
  record["stored"] = intent.stored;
  record["path"] = text::to_hex(intent.path);
  record["mode"] = mode_text(intent.mode & 07777);
  if (!intent.legacy_sidecar.empty())
    record["legacy_sidecar"] = text::to_hex(intent.legacy_sidecar);
  // This dump throws on invalid UTF-8. Hex keeps the paths clear of that, but the stored name goes
  // in as it is and must be valid.
  return record.dump(2);
}

std::optional<Intent> parse_intent(const std::string& text) {
  std::optional<Json> record = parse(text);
  if (!record) return std::nullopt;
  Intent intent;
  const std::string op = string_or_empty(*record, "op");
  if (op == "quarantine") {
    intent.op = Intent::Op::quarantine;
  } else if (op == "restore") {
    intent.op = Intent::Op::restore;
  } else {
    // An unknown operation must not fall through to the struct's default, quarantine.
    return std::nullopt;
  }
  intent.stored = string_or_empty(*record, "stored");
  if (!text::from_hex(string_or_empty(*record, "path"), intent.path) || intent.path.empty() ||
      !platform::is_absolute_path(intent.path) || intent.stored.empty()) {
    return std::nullopt;
  }
  auto mode = record->find("mode");
  // Unlike original_mode, where a missing mode is tolerated, here it voids the record.
  if (mode == record->end() || !parse_mode(*mode)) return std::nullopt;
  intent.mode = *parse_mode(*mode);
  if (!text::from_hex(string_or_empty(*record, "legacy_sidecar"), intent.legacy_sidecar)) {
    return std::nullopt;
  }
  return intent;
}

}  // namespace ardyx::sidecar
