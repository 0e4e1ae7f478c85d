// Feeds arbitrary bytes, as a file of the kind the first byte chooses (.hdb, .hsb, md5v2.dat,
// .fp, .sfp), to the hash list reader. It must not fail on any input; every line it could not
// read is named once, in increasing line order, within the file's lines; the sets built hold no
// more digests than the file gave entries, and a lookup of every digest kind answers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/signature_sets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using Kind = ardyx::SourceFile::Kind;
  static const Kind kinds[] = {Kind::kHdb, Kind::kHsb, Kind::kMd5v2, Kind::kAllowHdb,
                               Kind::kAllowHsb};
  const Kind kind = kinds[data[0] % 5];
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/signature_sets_fuzz." +
           std::to_string(::getpid());
  }();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);

  std::size_t lines = 1;
  for (std::size_t i = 1; i < size; ++i) lines += data[i] == '\n' || data[i] == '\r';

  ardyx::SignatureSets::Builder builder;
  const ardyx::SourceFile file = builder.add_file(path, kind);
  if (!file.refused.empty()) std::abort();
  std::size_t last = 0;
  for (const ardyx::SourceProblem& p : file.problems) {
    if (p.line <= last || p.line > lines || p.message.empty()) std::abort();
    last = p.line;
  }
  const ardyx::SignatureSets sets = builder.build();
  if (sets.threat_count() + sets.allow_count() > file.entries) std::abort();
  const unsigned char digest[32] = {};
  for (ardyx::DigestKind k :
       {ardyx::DigestKind::kMd5, ardyx::DigestKind::kSha1, ardyx::DigestKind::kSha256}) {
    (void)sets.find(k, digest, 68);
    (void)sets.allowed(k, digest, 68);
  }
  (void)sets.needs(68);
  std::remove(path.c_str());
  return 0;
}
