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
  std::size_t get_total_count() const;
  Info get_info() const;

  std::unordered_set<std::string> builtin_db;
  std::unordered_set<std::string> external_db;
  bool use_external = false;
  std::string txt_path;

 private:
  void _load_external();
};

}  // namespace ardyx
