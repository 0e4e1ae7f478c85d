// The trusted list's file: trusted.json, one object {"version": 1, "files": [...]} whose entries
// carry the digest, the size, the path and the time of trusting.
#include "engine/trusted_list.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"
#include "engine/error_text.h"
#include "platform/diag.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/sha.h"

namespace ardyx {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kVersion = 1;
constexpr std::size_t kReadPiece = 256 * 1024;

std::string local_stamp(const char* format) {
  const std::tm local = platform::local_time(std::time(nullptr));
  char buffer[64];
  const std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// The digest lower-cased when it is 64 hexadecimal digits; empty otherwise.
std::string normalised_sha256(std::string_view text) {
  if (text.size() != 64) return {};
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return out;
}

// Entries and damage can come together: one bad entry marks the file damaged, while the readable
// ones are still in `entries`.
struct Parsed {
  std::vector<TrustedFile> entries;
  bool damaged = false;  // anything in the file could not be read
};

Parsed parse(const std::string& bytes) {
  Parsed out;
  Json doc = Json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("files") ||
      !doc["files"].is_array()) {
    out.damaged = true;
    return out;
  }
  for (const Json& item : doc["files"]) {
    TrustedFile entry;
    const Json* sha = item.is_object() && item.contains("sha256") ? &item["sha256"] : nullptr;
    if (sha == nullptr || !sha->is_string() ||
        (entry.sha256 = normalised_sha256(sha->get<std::string>())).empty()) {
      out.damaged = true;
      continue;
    }
    // The digest is the one member an entry needs. A size, path or time that is missing or of the
    // wrong kind keeps its default (0 or empty) and does not mark the file damaged.
    if (item.contains("size") && item["size"].is_number_unsigned())
      entry.size = item["size"].get<std::uint64_t>();
    if (item.contains("path") && item["path"].is_string()) entry.path = item["path"];
    if (item.contains("added") && item["added"].is_string()) entry.added = item["added"];
    // A digest listed twice keeps its first entry, so the list holds each digest once, as
    // trust_file() expects when it updates a single match.
    const bool known = std::any_of(out.entries.begin(), out.entries.end(),
                                   [&](const TrustedFile& e) { return e.sha256 == entry.sha256; });
    if (!known) out.entries.push_back(std::move(entry));
  }
  return out;
}

// A path that is not valid UTF-8 is written with replacement characters instead of making dump()
// throw. Matching goes by digest, so the altered path does not affect it.
std::string serialise(const std::vector<TrustedFile>& entries) {
  Json files = Json::array();
  for (const TrustedFile& e : entries) {
    files.push_back(
        Json{{"sha256", e.sha256}, {"size", e.size}, {"path", e.path}, {"added", e.added}});
  }
  Json doc{{"version", kVersion}, {"files", std::move(files)}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

// Keeps whatever entries could be read even when the file is damaged. The damaged file itself is
// renamed, and the entries saved from it reach a new file only with the next successful store().
TrustedList::TrustedList(std::string file) : file_(std::move(file)) {
  std::string bytes;
  platform::Error error;
  if (!platform::read_file(file_, bytes, &error, std::uint64_t{64} << 20)) {
    if (platform::is_missing(error.code())) return;
    diag::line("无法读取信任列表 " + file_ + ": " + error_text(error));
    // Nothing read is nothing to lose, except where a file holds what could not be read.
  } else {
    Parsed parsed = parse(bytes);
    {
      WriterLock lock(mutex_);
      entries_ = std::move(parsed.entries);
    }
    if (!parsed.damaged) return;
  }
  // Damaged or unreadable: moved out of the way so that the next store does not replace it.
  const std::optional<platform::FileStatus> st = platform::file_status(file_, false);
  // An empty file parses as damaged but holds nothing to preserve, so it stays in place and a
  // later store may replace it.
  if (st && st->type == platform::EntryType::kRegular && st->size == 0) return;
  platform::Error aside_error;
  if (std::optional<std::string> kept =
          platform::keep_aside(file_, "unreadable-" + local_stamp("%Y%m%d-%H%M%S"), &aside_error)) {
    set_aside_ = *kept;
    diag::line("无法读取的信任列表已另存为: " + *kept);
  } else {
    // From here on store() refuses each change with this text, while the entries already read go
    // on serving lookups.
    blocked_ = "信任列表 " + file_ + " 已损坏，也无法另存 (" + error_text(aside_error) + ")";
    diag::line(blocked_);
  }
}

// Reads and hashes before taking any lock, so a long read holds up neither lookups nor other
// changes.
bool TrustedList::trust_file(const std::string& path, std::string* error) {
  platform::Error open_error;
  std::optional<platform::InputFile> in = platform::InputFile::open(path, &open_error);
  if (!in) {
    if (error) *error = "无法读取文件: " + error_text(open_error.about(path));
    return false;
  }
  platform::Sha256 sha;
  std::string buffer(kReadPiece, '\0');
  std::uint64_t size = 0;
  for (;;) {
    platform::Error read_error;
    std::optional<std::size_t> n = in->read(buffer.data(), buffer.size(), &read_error);
    if (!n) {
      if (error) *error = "无法读取文件: " + error_text(read_error.about(path));
      return false;
    }
    if (*n == 0) break;
    // Counted from the bytes as they are read, not asked of the file system, so that size and
    // digest describe the same content.
    size += *n;
    if (!sha.update(buffer.data(), *n)) break;
  }
  std::optional<platform::Sha256Digest> digest = sha.finish();
  if (!digest) {
    if (error) *error = "无法计算文件的 SHA-256";
    return false;
  }
  TrustedFile entry{text::to_hex(digest->data(), digest->size()), size, path,
                    local_stamp("%Y-%m-%d %H:%M:%S")};

  // Held from the copy to the end of store(), so that two changes cannot start from the same list
  // and the later one undo the earlier. Lookups go on meanwhile, since entries() gives mutex_ back
  // on return.
  MutexLock change(change_mutex_);
  std::vector<TrustedFile> entries = this->entries();
  auto same = std::find_if(entries.begin(), entries.end(),
                           [&](const TrustedFile& e) { return e.sha256 == entry.sha256; });
  if (same != entries.end()) {
    // Already trusted: the entry keeps its time and takes the file's present place.
    if (same->path == entry.path && same->size == entry.size) return true;
    same->path = entry.path;
    same->size = entry.size;
  } else {
    entries.push_back(std::move(entry));
  }
  return store(std::move(entries), error);
}

// Accepts either letter case. A malformed digest gives an empty key and returns true without
// writing the file. remove_if works on a copy, so the early return leaves the list as it was.
bool TrustedList::remove(std::string_view sha256, std::string* error) {
  const std::string key = normalised_sha256(sha256);
  MutexLock change(change_mutex_);
  std::vector<TrustedFile> entries = this->entries();
  const auto end = std::remove_if(entries.begin(), entries.end(),
                                  [&](const TrustedFile& e) { return e.sha256 == key; });
  if (key.empty() || end == entries.end()) return true;  // nothing of that digest is trusted
  entries.erase(end, entries.end());
  return store(std::move(entries), error);
}

// The file is written first and memory changed after, so a failed write leaves lookups on the old
// list. mutex_ is taken for the assignment alone, not for the disk write.
bool TrustedList::store(std::vector<TrustedFile> entries, std::string* error) {
  if (!blocked_.empty()) {
    if (error) *error = blocked_;
    return false;
  }
  platform::Error write_error;
  if (!platform::write_file_atomic(file_, serialise(entries), &write_error)) {
    if (error) *error = "无法保存信任列表: " + error_text(write_error.about(file_));
    return false;
  }
  WriterLock lock(mutex_);
  entries_ = std::move(entries);
  return true;
}

bool TrustedList::has_size(std::uint64_t size) const {
  ReaderLock lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const TrustedFile& e) { return e.size == size; });
}

// Compares exactly, without the normalising that remove() does, so the caller must pass lower-case
// digits.
bool TrustedList::contains(std::string_view sha256) const {
  ReaderLock lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const TrustedFile& e) { return e.sha256 == sha256; });
}

// A copy made under the lock, which the caller can walk without holding it.
std::vector<TrustedFile> TrustedList::entries() const {
  ReaderLock lock(mutex_);
  return entries_;
}

}  // namespace ardyx
