// The signature database: 50 built-in digests and, optionally, the digests of an external
// signature list file.
//
// Threading: filled by the constructor before other threads exist; read-only afterwards, so any
// number of threads may call its const operations at once without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace ardyx {

extern const std::array<std::string_view, 50> BUILTIN_VIRUS_DB;

// Collects the digests of a signature list fed in pieces of any size, one line at a time, so
// that a list of any length is read in constant memory beyond the digests it holds. A line
// counts when, stripped of Unicode white space at both ends, it is 32 hexadecimal characters;
// it is kept lower-cased. Line breaks are LF, CR LF or CR. Text that is not valid UTF-8 fails
// the whole list.
class SignatureListParser {
 public:
  // Takes the next piece of the list. False once the text has turned out not to be UTF-8;
  // nothing more needs to be fed then.
  bool feed(std::string_view bytes);
  // Ends the list. False, with the reason in `error` when given, when it was not valid UTF-8.
  bool finish(std::string* error = nullptr);
  // The digests collected (only meaningful after a successful finish).
  std::unordered_set<std::string> take() { return std::move(found_); }

 private:
  enum class Line { kLead, kDigits, kTrail, kDead };
  void character(char32_t c);
  void end_line();
  void fail(unsigned char byte, std::size_t offset);

  std::unordered_set<std::string> found_;
  std::string carry_;       // the start of a character cut by the end of the last piece
  std::size_t offset_ = 0;  // bytes of the list consumed before the current piece
  Line line_ = Line::kLead;
  std::string digits_;  // the hexadecimal run of the current line, lower-cased
  std::string error_;   // set once the text is found not to be UTF-8
};

class VirusDB {
 public:
  struct Info {
    std::size_t builtin;
    std::size_t external;
    std::size_t total;
    std::string source;  // the list file's path, or "内置" when only the built-in list is in use
  };

  explicit VirusDB(std::string txt_path = "virus_db.txt");

  // Whether the digest is a known threat, and its source: "external", "builtin", "clean" or
  // "unknown" (not 32 characters long).
  std::pair<bool, std::string> check_md5(std::string_view md5) const;
  // The number of distinct digests in force: the built-in ones and the external ones, a digest
  // in both lists counted once.
  std::size_t get_total_count() const;
  // `builtin` and `external` are the sizes of the two lists, `total` is get_total_count().
  Info get_info() const;

  std::unordered_set<std::string> builtin_db;
  std::unordered_set<std::string> external_db;
  bool use_external = false;
  std::string txt_path;

 private:
  void _load_external();
};

}  // namespace ardyx
