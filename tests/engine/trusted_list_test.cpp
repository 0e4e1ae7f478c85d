// The trusted list: files trusted by their SHA-256, kept across runs in their stored file, a
// damaged file set aside rather than written over; and the SHA digests it is built on.
#include "engine/trusted_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text.h"
#include "platform/sha.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::fs_path;
using ardyx::testing::TempDir;

constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string slurp(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Published test vectors, whole and fed in uneven pieces.
TEST(ShaDigests, KnownVectors) {
  struct Case {
    std::string input;
    const char* sha1;
    const char* sha256;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", kAbcSha256},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    const auto sha1 = platform::sha1_of(c.input);
    const auto sha256 = platform::sha256_of(c.input);
    ASSERT_TRUE(sha1 && sha256);
    EXPECT_EQ(text::to_hex(sha1->data(), sha1->size()), c.sha1);
    EXPECT_EQ(text::to_hex(sha256->data(), sha256->size()), c.sha256);

    platform::Sha256 pieces;
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 7 + 3)
      ASSERT_TRUE(pieces.update(c.input.data() + at, std::min(step, c.input.size() - at)));
    const auto fed = pieces.finish();
    ASSERT_TRUE(fed);
    EXPECT_EQ(*fed, *sha256);
    EXPECT_FALSE(pieces.finish()) << "a finished digest cannot be finished again";
  }
}

TEST(TrustedList, TrustsKeepsAndRemovesAcrossRuns) {
  TempDir dir;
  const std::string store = dir / "trusted.json";
  const std::string file = dir.write("tool.exe", "abc");
  {
    TrustedList list(store);
    EXPECT_TRUE(list.entries().empty());
    std::string error;
    ASSERT_TRUE(list.trust_file(file, &error)) << error;
    ASSERT_TRUE(list.trust_file(file, &error)) << error;  // trusting twice keeps one entry
    EXPECT_TRUE(list.contains(kAbcSha256));
    EXPECT_TRUE(list.has_size(3));
    EXPECT_FALSE(list.has_size(4));
    ASSERT_EQ(list.entries().size(), 1u);
    EXPECT_EQ(list.entries()[0].path, file);
    EXPECT_EQ(list.entries()[0].added.size(), 19u);  // YYYY-MM-DD HH:MM:SS
  }
  {
    TrustedList again(store);  // a later run reads what the first one stored
    ASSERT_EQ(again.entries().size(), 1u);
    EXPECT_EQ(again.entries()[0].sha256, kAbcSha256);
    EXPECT_EQ(again.entries()[0].size, 3u);
    std::string error;
    ASSERT_TRUE(again.remove(std::string(kAbcSha256), &error)) << error;
    EXPECT_FALSE(again.contains(kAbcSha256));
    EXPECT_FALSE(again.has_size(3));
  }
  EXPECT_TRUE(TrustedList(store).entries().empty());
  // No temporary file is left beside the store.
  std::size_t names = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fs_path(dir.path())))
    ++names;
  EXPECT_EQ(names, 2u);
}

TEST(TrustedList, FileThatCannotBeReadChangesNothing) {
  TempDir dir;
  TrustedList list(dir / "trusted.json");
  std::string error;
  EXPECT_FALSE(list.trust_file(dir / "missing.exe", &error));
  EXPECT_NE(error.find("missing.exe"), std::string::npos) << error;
  EXPECT_FALSE(list.trust_file(dir.path(), &error)) << "a folder is not a file";
  EXPECT_TRUE(list.entries().empty());
  EXPECT_FALSE(std::filesystem::exists(fs_path(dir / "trusted.json")));
}

// A damaged store is moved aside whole; its readable entries stay trusted, and the next change
// writes a fresh file instead of the damaged one.
TEST(TrustedList, DamagedFileIsSetAsideNeverLost) {
  TempDir dir;
  const std::string store = dir / "trusted.json";
  const std::string good(64, 'a');
  const std::string damaged = std::string("{\"version\":1,\"files\":[{\"sha256\":\"") +
                              std::string(64, 'A') + "\",\"size\":5},{\"sha256\":\"xyz\"}]}";
  const std::string not_json = "{\"version\":1,\"files\":[";
  for (const std::string& content : {damaged, not_json}) {
    SCOPED_TRACE(content);
    dir.write("trusted.json", content);
    TrustedList list(store);
    ASSERT_FALSE(list.set_aside().empty());
    EXPECT_EQ(slurp(list.set_aside()), content);
    EXPECT_FALSE(std::filesystem::exists(fs_path(store)));
    EXPECT_EQ(list.contains(good), content == damaged);
    std::string error;
    ASSERT_TRUE(list.trust_file(dir.write("x.bin", "abc"), &error)) << error;
    EXPECT_EQ(TrustedList(store).entries().size(), content == damaged ? 2u : 1u);
    std::filesystem::remove(fs_path(list.set_aside()));
    std::filesystem::remove(fs_path(store));
  }
}

}  // namespace
}  // namespace ardyx
