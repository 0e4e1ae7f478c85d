// What the loading of the detection sources found, file by file: the signature sets (the
// built-in lists, virus_db.txt, the hash lists and allow lists of the signatures folders) and
// the rule files. The settings page lists it and the activity log names every line or file that
// could not be read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ardyx {

// One line of a signature file that could not be read, or one error of a rule file.
struct SourceProblem {
  std::size_t line = 0;  // 1-based; 0 when the problem is not tied to a line
  std::string message;   // in the user's words
};

struct SourceFile {
  enum class Kind {
    kBuiltIn,   // the program's own digests and test entry
    kVirusDb,   // virus_db.txt
    kHdb,       // MD5:size:name
    kHsb,       // SHA-1 / SHA-256:size:name
    kMd5v2,     // md5:size:{MD5}name
    kAllowHdb,  // .fp: digests that are never a threat
    kAllowHsb,  // .sfp
    kYara,      // .yar / .yara
  };
  std::string path;  // as found; empty for the built-in entries
  std::string label;  // what a built-in entry is ("内置病毒库", "内置测试条目"); empty for files
  Kind kind = Kind::kBuiltIn;
  std::size_t entries = 0;  // digests or rules taken from the file
  // Lines that could not be read (their count is problems.size(); the list is whole).
  std::vector<SourceProblem> problems;
  // A file refused as a whole (a rule file that does not compile, a file that cannot be read):
  // what went wrong; empty when the file was taken.
  std::string refused;
};

struct SourcesReport {
  std::vector<SourceFile> files;
  bool ready = false;  // false while the sets are still loading
};

}  // namespace ardyx
