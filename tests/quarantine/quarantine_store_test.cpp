/*
 * Runs the quarantine store against real files in a throwaway folder: each scenario writes files,
 * has the store quarantine, list, restore, delete or recover them, and then reads the result back
 * from the disk, the JSON records and standard output. The shared fixture points the environment
 * at its own folder before it opens the store, so the order of its members matters. Failures are
 * judged by their side effects as well as by the returned false: what must still lie at its place,
 * what must not be left behind, and which reason is given. Scenarios that need another owner or a
 * mounted file system depend on root, and are left out or skipped without it.
 */
#include "quarantine/quarantine_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/scan_engine.h"
#include "engine/settings.h"
#include "engine/virus_db.h"
#include "quarantine/sidecar.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

namespace fs = std::filesystem;
using ardyx::testing::ScopedCwd;
using ardyx::testing::ScopedEnv;
using ardyx::testing::TempDir;
using Json = nlohmann::ordered_json;

// Thirty-two hex digits, of which a stored name keeps the first sixteen. The digest need not match
// what a test writes: the store takes files with arbitrary bytes under it.
constexpr char kDigest[] = "0123456789abcdef0123456789abcdef";
// Handed to _quarantine_file_at in place of the current time, so that stored names and sidecar
// bytes can be compared exactly and name collisions can be forced.
constexpr char kStamp[] = "20240131_235959";

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// non-empty content but would pass one with "". Tests that care about absence ask present() as
// well.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Uses lstat, so it asks about the entry itself: a link whose target is gone still counts as
// present.
bool present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  // Throws when the directory cannot be opened, so a missing folder fails the test and does not
  // pass for an empty one. Names beginning with a dot are included, which is how a forgotten
  // partial copy shows up.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The JSON type keeps its keys in insertion order, so comparing this list checks the order of the
// keys and not just which ones there are.
std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& item : record.items()) keys.push_back(item.key());
  return keys;
}

std::vector<std::string> filenames_of(const std::vector<Json>& records) {
  std::vector<std::string> names;
  for (const Json& record : records) names.push_back(record["quarantine_filename"]);
  return names;
}

// Two lower-case digits per byte, high half first: 0xff gives "ff" and 'A' gives "41". The loop
// variable must be unsigned, since a byte such as 0xff could otherwise turn negative and index
// before the table.
std::string hex_of(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 0xf]};
  return hex;
}

bool starts_with_line(const std::string& out, const std::string& prefix) {
  // rfind with position 0 tries the start of the string and nothing else. On empty output it fails
  // for a non-empty prefix, which keeps back() from being called on an empty string. One newline
  // in total, and that at the end, means exactly one line.
  return out.rfind(prefix, 0) == 0 && out.back() == '\n' &&
         std::count(out.begin(), out.end(), '\n') == 1;
}

// A tmpfs mounted for the life of the object, so that a move crosses file systems for real.
class TmpfsMount {
 public:
  // A mount that fails is recorded and not thrown, because mounting takes a privilege that
  // ordinary runs lack. Callers must ask mounted() before relying on a second file system; without
  // that check the test would quietly work on a plain folder.
  explicit TmpfsMount(std::string dir, std::string options = "size=16m")
      : dir_(std::move(dir)), options_(std::move(options)) {
    fs::create_directories(dir_);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options_.c_str()) == 0) {
      mounted_ = true;
    } else {
      // errno is turned into text at once, before another library call can overwrite it.
      error_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() { unmount(); }
  // A copy would unmount the same directory a second time.
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  // Changes the existing mount in place and keeps its files, so that a file can still be read
  // there but no longer unlinked.
  bool remount_read_only() {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options_.c_str()) == 0;
  }
  void unmount() {
    // Detaching takes the mount out of the tree even while something still uses it. Whatever the
    // mount covered becomes visible again, and clearing the flag makes the destructor harmless
    // after an explicit call.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    mounted_ = false;
  }

 private:
  std::string dir_;
  std::string options_;
  bool mounted_ = false;
  std::string error_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which has
// to be the test body itself.
#define SKIP_UNLESS_MOUNTED(mount, dir)                                          \
  if (!(mount).mounted())                                                        \
  GTEST_SKIP() << "cannot mount a tmpfs at " << (dir) << " (" << (mount).error() \
               << "); moves across file systems are only tested as root with CAP_SYS_ADMIN"

TEST(QuarantineDirectory, CreatedPrivateAndRefusedWhenUnsafe) {
  TempDir dir;
  std::string data = dir / "nested/data";
  ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  // The temporary directory plays no part, even where another user owns the old name there.
  std::string tmp = dir / "tmp";
  ScopedEnv tmpdir("TMPDIR", tmp.c_str());
  std::filesystem::create_directories(tmp + "/" + std::string(kQuarantineDirName));
  // Giving a directory away takes root. Without it the old folder stays the user's own, and the
  // check that the store ignores it still holds.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((tmp + "/" + std::string(kQuarantineDirName)).c_str(), 65534, 65534), 0);
  }
  std::string expected = data + "/ardyx/" + std::string(kQuarantineDirName);
  EXPECT_EQ(QuarantineStore::open_default().dir(), expected);
  struct stat st;
  // Both levels are checked, since a private quarantine inside an open parent folder could still
  // be renamed or replaced by others.
  for (const std::string& made : {data + "/ardyx", expected}) {
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // An existing directory is accepted; one that others could list is made private.
  ASSERT_EQ(::chmod(expected.c_str(), 0755), 0);
  EXPECT_EQ(QuarantineStore::open_default().dir(), expected);
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  {
    // Without XDG_DATA_HOME, or with a relative one, the folder is under ~/.local/share.
    ScopedEnv home("HOME", dir.path().c_str());
    for (const char* value : {static_cast<const char*>(nullptr), "relative/data"}) {
      ScopedEnv unset("XDG_DATA_HOME", value);
      EXPECT_EQ(QuarantineStore::open_default().dir(),
                dir.path() + "/.local/share/ardyx/" + std::string(kQuarantineDirName));
    }
  }

  // A symbolic link in its place, and a plain file in its place, are refused by name.
  std::filesystem::remove(expected);
  // The link leads to a directory that exists, so the refusal has to come from looking at the
  // entry itself; a check that followed the link would find an ordinary directory.
  std::filesystem::create_directory_symlink(dir.path(), expected);
  try {
    QuarantineStore::open_default().dir();
    FAIL() << "a symbolic link was accepted";
  } catch (const std::runtime_error& e) {
    // The message must contain the full path, so that the user can tell which entry stands in the
    // way.
    EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
  }
  // Takes away the link and not the folder behind it, which is the temporary folder this test
  // still works in.
  std::filesystem::remove(expected);
  { std::ofstream(expected) << "x"; }
  EXPECT_THROW(QuarantineStore::open_default().dir(), std::runtime_error);

  // A directory that belongs to someone else.
  if (::geteuid() == 0) {
    std::filesystem::remove(expected);
    ASSERT_EQ(::mkdir(expected.c_str(), 0700), 0);
    ASSERT_EQ(::chown(expected.c_str(), 65534, 65534), 0);
    EXPECT_THROW(QuarantineStore::open_default().dir(), std::runtime_error);
  }
}

// Both variables name the temporary folder itself, so the store's folder lies in its ardyx
// subfolder, while a quarantine folder left in TMPDIR by the former layout would lie directly
// beneath it.
class QuarantineStoreTest : public ::testing::Test {
 protected:
  QuarantineStoreTest()
      : tmpdir_env_("TMPDIR", dir_.path().c_str()),
        data_env_("XDG_DATA_HOME", dir_.path().c_str()),
        db_(dir_ / "none.txt"),
        store_(QuarantineStore::open_default()) {}

  // Carries no identity, unlike a threat returned by ScanEngine::scan_file, so the store has
  // nothing to compare the file at the path with and takes what lies there.
  static ThreatInfo threat(const std::string& path, const std::string& md5 = kDigest) {
    return {path, md5, "恶意软件.builtin", 10, "md5"};
  }

  // What the custom page passes for a file the user picks: no digest, no identity.
  static ThreatInfo threat_info_by_hand(const std::string& path) {
    return {path, "unknown", "未知", 5, "manual"};
  }

  // Returns nothing because the ASSERT macros inside leave the function with a bare return. It is
  // a member so that both race tests run on the fixture's store.
  void race_swapped_folder(bool other_owner);

  // Runs `action` and returns what it wrote to standard output.
  static std::string stdout_of(const std::function<void()>& action) {
    ::testing::internal::CaptureStdout();
    // GoogleTest keeps a single capture of standard output at a time, so an action must not call
    // stdout_of itself.
    action();
    return ::testing::internal::GetCapturedStdout();
  }

  std::string stored(const std::string& name) const { return store_.dir() + "/" + name; }

  // Quarantines `path` and returns the one stored name the listing then shows.
  std::string quarantine_one(const std::string& path) {
    // Expects the quarantine to be empty beforehand, because the listing must then hold exactly
    // one entry. EXPECT is used since ASSERT cannot return from a function with a result; on
    // failure the caller gets an empty name.
    EXPECT_TRUE(store_.quarantine_file(threat(path)));
    auto list = store_.get_quarantine_list();
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? std::string() : list[0]["quarantine_filename"].get<std::string>();
  }

  void clear_quarantine() const {
    // Empties the folder between cases and keeps the folder itself for the store. A subfolder that
    // still holds files would make fs::remove throw.
    for (const auto& entry : fs::directory_iterator(store_.dir())) fs::remove(entry);
  }

  // Members are built in this order and destroyed in reverse. The folder must exist before the
  // variables name it, and the variables must be set before the store looks up its place through
  // them; moving store_ up would open the quarantine of the user who runs the tests.
  TempDir dir_;
  ScopedEnv tmpdir_env_;
  ScopedEnv data_env_;
  VirusDB db_;
  QuarantineStore store_;
};

TEST_F(QuarantineStoreTest, RoundTripOnOneFileSystem) {
  // The length is given because the content holds a zero byte, where a plain literal would end
  // after "MZ": 2 letters, 2 control bytes and 7 letters make 11.
  const std::string content("MZ\0\x01payload", 11);
  const std::string src = dir_.write("home/docs/evil.exe", content);
  // An uncommon mode, so that a restore which merely applied a default could not pass.
  ASSERT_EQ(::chmod(src.c_str(), 0751), 0);
  // Makes sure that the store really lies inside the temporary folder before anything is moved
  // into it.
  ASSERT_EQ(store_.dir().rfind(dir_.path() + "/", 0), 0u);

  bool ok = false;
  EXPECT_EQ(stdout_of([&] { ok = store_.quarantine_file(threat(src)); }), "");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(present(src));

  auto list = store_.get_quarantine_list();
  ASSERT_EQ(list.size(), 1u);
  const Json& record = list[0];
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"original_path", "md5", "threat_type", "severity",
                                      "quarantine_time", "original_mode", "quarantine_filename"}));
  const std::string name = record["quarantine_filename"];
  // <16 digits>_YYYYmmdd_HHMMSS.quarantined, the time stamp repeated in the sidecar.
  ASSERT_EQ(name.size(), 44u) << name;
  EXPECT_EQ(name.substr(0, 17), "0123456789abcdef_");
  const std::string stamp = name.substr(17, 15);
  EXPECT_EQ(name.substr(32), ".quarantined");
  for (size_t i = 0; i < stamp.size(); ++i) {
    EXPECT_TRUE(i == 8 ? stamp[i] == '_' : std::isdigit(static_cast<unsigned char>(stamp[i])))
        << stamp;
  }
  EXPECT_EQ(record["quarantine_time"], stamp);
  EXPECT_EQ(record["original_path"], src);
  EXPECT_EQ(record["md5"], kDigest);
  EXPECT_EQ(record["threat_type"], "恶意软件.builtin");
  EXPECT_EQ(record["severity"], 10);
  // The mode is kept as octal text with a leading zero, because the stored file itself loses it
  // and the restore needs it back.
  EXPECT_EQ(record["original_mode"], "0751");
  EXPECT_EQ(read_all(stored(name)), content);
  struct stat st;
  ASSERT_EQ(::stat(stored(name).c_str(), &st), 0);
  // The mask 07777 takes in the set-user-ID, set-group-ID and sticky bits, so one of those left on
  // the stored file would fail here too.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << "no execute bits, nothing for others";
  EXPECT_EQ(names_in(store_.dir()), (std::vector<std::string>{name, name + ".info"}));

  EXPECT_EQ(stdout_of([&] { ok = store_.restore_quarantined(name); }), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(read_all(src), content);
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_TRUE(names_in(store_.dir()).empty());
  EXPECT_TRUE(store_.get_quarantine_list().empty());
}

TEST_F(QuarantineStoreTest, StoredNameAndSidecarBytes) {
  struct Case {
    std::string md5, threat_type;
    int severity;
    std::string name;
  };
  // The first case shows the digest cut to sixteen digits, the second a shorter word used whole.
  const Case cases[] = {
      {kDigest, "恶意软件.external", 10, "0123456789abcdef_20240131_235959.quarantined"},
      {"unknown", "未知", 5, "unknown_20240131_235959.quarantined"},
  };
  // The folder's path goes into the expected JSON unescaped, so a quote or backslash in it would
  // make the comparison below wrong.
  ASSERT_EQ(dir_.path().find_first_of("\"\\"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Backslashes and quotes are plain file-name characters here; JSON must escape them.
    const std::string src = dir_.write(R"(C:\Users\测试\样本 "1".exe)", "x");
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
    ThreatInfo t{src, c.md5, c.threat_type, c.severity, "manual"};
    ASSERT_TRUE(store_._quarantine_file_at(t, kStamp));
    EXPECT_EQ(names_in(store_.dir()), (std::vector<std::string>{c.name, c.name + ".info"}));
    // Compared byte for byte: keys in a fixed order, two spaces of indentation, Chinese text as
    // plain UTF-8, backslashes and quotes escaped, and no newline after the closing brace.
    const std::string expected =
        "{\n  \"original_path\": \"" + dir_.path() +
        R"(/C:\\Users\\测试\\样本 \"1\".exe",)"
        "\n" +
        "  \"md5\": \"" + c.md5 + "\",\n" + "  \"threat_type\": \"" + c.threat_type + "\",\n" +
        "  \"severity\": " + std::to_string(c.severity) + ",\n" +
        "  \"quarantine_time\": \"20240131_235959\",\n" + "  \"original_mode\": \"0640\"\n}";
    EXPECT_EQ(read_all(stored(c.name + ".info")), expected);
    // The next case expects to find nothing but its own two files.
    clear_quarantine();
  }
}

TEST_F(QuarantineStoreTest, MissingSourceFailsSilently) {
  // Set to the opposite of the expected result, so that an action which did not assign it would be
  // noticed. Most tests below start their flag the same way.
  bool ok = true;
  EXPECT_EQ(stdout_of([&] { ok = store_.quarantine_file(threat(dir_ / "gone.exe")); }), "");
  EXPECT_FALSE(ok);
  EXPECT_TRUE(names_in(store_.dir()).empty());
}

TEST_F(QuarantineStoreTest, CollidingNamesNeverTouchEarlierFiles) {
  const std::string a = dir_.write("a/x.exe", "first");
  const std::string b = dir_.write("b/x.exe", "second");
  const std::string c = dir_.write("c/x.exe", "third");
  // Same first 16 digits, same second.
  ASSERT_TRUE(store_._quarantine_file_at(threat(a, "0123456789abcdefAAAA"), kStamp));
  // Differs from the first digest only behind the sixteenth digit, so both ask for the same stored
  // name.
  ASSERT_TRUE(store_._quarantine_file_at(threat(b, "0123456789abcdefBBBB"), kStamp));
  // A sidecar left alone under the next name keeps that name taken as well.
  const std::string stale = stored("0123456789abcdef_20240131_235959_3.quarantined.info");
  { std::ofstream(stale) << "stale"; }
  ASSERT_TRUE(store_._quarantine_file_at(threat(c, "0123456789abcdefCCCC"), kStamp));

  const std::string base = "0123456789abcdef_20240131_235959";
  // The first file gets the bare name. The second finds it taken and becomes _2. The third finds
  // the bare name and _2 taken by files and _3 by the lone sidecar, so it ends at _4.
  const std::string names[] = {base + ".quarantined", base + "_2.quarantined",
                               base + "_4.quarantined"};
  const std::string sources[] = {a, b, c};
  const std::string contents[] = {"first", "second", "third"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_all(stored(names[i])), contents[i]);
    // Each sidecar must belong to the file beside it; a mix-up here would send a file back to
    // another one's place.
    EXPECT_EQ(Json::parse(read_all(stored(names[i] + ".info")))["original_path"], sources[i]);
  }
  EXPECT_EQ(read_all(stale), "stale");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store_.restore_quarantined(names[i]));
    EXPECT_EQ(read_all(sources[i]), contents[i]);
  }
}

TEST_F(QuarantineStoreTest, StoredFileWithoutSidecar) {
  const std::string name = "0123456789abcdef_20240101_000000.quarantined";
  std::ofstream(stored(name)) << "x";
  // None of these is a stored file.
  std::ofstream(stored("notes.txt")) << "x";
  std::ofstream(stored("other.quarantined.info")) << "{}";
  // The suffix is matched with its case, so this name is not an entry.
  std::ofstream(stored("UPPER.QUARANTINED")) << "x";

  auto list = store_.get_quarantine_list();
  ASSERT_EQ(list.size(), 1u);
  // Comparing the dumped text checks the key order too. Without a sidecar the md5 field falls back
  // to the stored name without its suffix, and severity and original_mode are left out instead of
  // being made up.
  EXPECT_EQ(list[0].dump(), Json::parse(R"({"original_path": "未知",
      "md5": "0123456789abcdef_20240101_000000", "threat_type": "未知",
      "quarantine_time": "未知", "quarantine_filename": ")" +
                                        name + "\"}")
                                .dump());

  bool ok = true;
  EXPECT_EQ(stdout_of([&] { ok = store_.restore_quarantined(name); }), "");
  // There is no original path to go back to, so the restore declines without output and keeps the
  // file. Deleting it remains possible.
  EXPECT_FALSE(ok);
  EXPECT_TRUE(present(stored(name)));
  EXPECT_TRUE(store_.delete_quarantined(name));
  EXPECT_FALSE(present(stored(name)));
  EXPECT_TRUE(store_.delete_quarantined(name));  // neither file exists any more
}

TEST_F(QuarantineStoreTest, DeleteTakesTheSidecarAlong) {
  const std::string src = dir_.write("d/x.exe", "x");
  const std::string name = quarantine_one(src);
  bool ok = false;
  EXPECT_EQ(stdout_of([&] { ok = store_.delete_quarantined(name); }), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(names_in(store_.dir()).empty());
  // Deleting an entry must not put the file back at its old place.
  EXPECT_FALSE(present(src));
}

TEST_F(QuarantineStoreTest, BrokenSidecarEndsListingAndFailsRestore) {
  // Text that is no JSON, an empty file, two valid values that are not objects, and an object cut
  // short.
  const std::string broken[] = {"not json", "", "[1, 2]", "\"text\"", "{\"original_path\": "};
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    clear_quarantine();
    for (const char* good : {"good1.quarantined", "good2.quarantined"}) {
      std::ofstream(stored(good)) << "x";
      std::ofstream(stored(std::string(good) + ".info")) << R"({"original_path": "/nowhere/x"})";
    }
    std::ofstream(stored("bad.quarantined")) << "x";
    std::ofstream(stored("bad.quarantined.info")) << text;

    // Records come in directory order, up to the broken one.
    std::vector<std::string> expected;
    // The order in which a directory is read is up to the file system, so the test reads the same
    // unchanged folder and stops where the listing should. Depending on where the bad entry falls,
    // none, one or both of the good ones are expected.
    for (const auto& entry : fs::directory_iterator(store_.dir())) {
      std::string name = entry.path().filename();
      if (name == "bad.quarantined") break;
      if (name.ends_with(".quarantined")) expected.push_back(name);
    }
    EXPECT_EQ(filenames_of(store_.get_quarantine_list()), expected);

    bool ok = true;
    std::string out = stdout_of([&] { ok = store_.restore_quarantined("bad.quarantined"); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(starts_with_line(out, "恢复失败: ")) << out;
    EXPECT_TRUE(present(stored("bad.quarantined")));
    EXPECT_TRUE(present(stored("bad.quarantined.info")));
  }
}

TEST_F(QuarantineStoreTest, RestoreOntoExistingFileChangesNothing) {
  const std::string src = dir_.write("e/x.exe", "quarantined content");
  const std::string name = quarantine_one(src);
  dir_.write("e/x.exe", "newer file");

  bool ok = true;
  std::string error;
  std::string out = stdout_of([&] { ok = store_.restore_quarantined(name, &error); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "恢复失败: 目标文件已存在\n");
  // The caller gets the bare reason, while the printed line carries a prefix in front of it.
  EXPECT_EQ(error, "目标文件已存在");
  EXPECT_EQ(read_all(src), "newer file");
  EXPECT_EQ(read_all(stored(name)), "quarantined content");
  EXPECT_EQ(names_in(store_.dir()), (std::vector<std::string>{name, name + ".info"}));
  // The name check also shows that no temporary file was left beside the one that was in the way.
  EXPECT_EQ(names_in(dir_ / "e"), std::vector<std::string>{"x.exe"});

  fs::remove(src);
  ASSERT_TRUE(store_.restore_quarantined(name));
  EXPECT_EQ(read_all(src), "quarantined content");
}

TEST_F(QuarantineStoreTest, RestoreRecreatesRemovedDirectory) {
  const std::string src = dir_.write("gone/deep/er/x.exe", "content");
  const std::string name = quarantine_one(src);
  fs::remove_all(dir_ / "gone");
  ASSERT_TRUE(store_.restore_quarantined(name));
  EXPECT_EQ(read_all(src), "content");
}

TEST_F(QuarantineStoreTest, RestoreRefusesUnusableOriginalPath) {
  // Relative paths now resolve inside the temporary folder, so if the store did act on one, the
  // result would lie where the checks after the loop look.
  ScopedCwd cwd(dir_.path());
  struct Case {
    std::string sidecar;
    bool reported;  // a "恢复失败" line rather than a silent false
  };
  // A missing or empty path is refused without a word, an unusable one with a message. In the "zz"
  // case the byte form is not hex, and the restore must refuse instead of falling back on
  // original_path.
  const Case cases[] = {
      {R"({"md5": "unknown"})", false},
      {R"({"original_path": ""})", false},
      {R"({"original_path": "relative.exe"})", true},
      {R"({"original_path": 5})", true},
      {R"({"original_path": "/x.exe", "original_path_bytes": "zz"})", true},
      {R"({"original_path": "a\u0000b/x.exe"})", true},
  };
  const std::string name = "unknown_20240101_000000.quarantined";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sidecar);
    std::ofstream(stored(name)) << "x";
    std::ofstream(stored(name + ".info")) << c.sidecar;
    bool ok = true;
    std::string out = stdout_of([&] { ok = store_.restore_quarantined(name); });
    EXPECT_FALSE(ok);
    if (c.reported) {
      EXPECT_TRUE(starts_with_line(out, "恢复失败: ")) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(present(stored(name)));
    EXPECT_TRUE(present(stored(name + ".info")));
  }
  EXPECT_FALSE(present(dir_ / "relative.exe"));
  // The decoded path holds a zero byte behind "a". A system call would stop reading there and
  // create a file of that name in the working folder.
  EXPECT_FALSE(present(dir_ / "a"));

  // A sidecar without its stored file is refused silently too, and left alone.
  fs::remove(stored(name));
  std::ofstream(stored(name + ".info")) << R"({"original_path": "/tmp/x.exe"})";
  bool ok = true;
  EXPECT_EQ(stdout_of([&] { ok = store_.restore_quarantined(name); }), "");
  EXPECT_FALSE(ok);
}

TEST_F(QuarantineStoreTest, FilenameArgumentsThatAreNotNamesAreRefused) {
  // A stored file and sidecar just outside the quarantine directory, where "../" would reach.
  const std::string outside = store_.dir() + "/../victim.quarantined";
  std::ofstream(outside) << "victim";
  // The sidecar names a place that can be written, so a restore that did climb out of the folder
  // would succeed and leave escaped.exe as proof.
  std::ofstream(outside + ".info") << Json{{"original_path", dir_ / "escaped.exe"}}.dump();
  fs::create_directories(stored("sub"));
  std::ofstream(stored("sub/x.quarantined")) << "x";

  // Two dots in a row are refused even where they do not climb, as in "x..quarantined", and so are
  // backslashes. The last name is 25 bytes long with its zero byte; the explicit length keeps the
  // part behind it, where a system call would see just "ok".
  const std::string refused[] = {"",
                                 ".",
                                 "..",
                                 "../victim.quarantined",
                                 "..\\victim.quarantined",
                                 "sub/x.quarantined",
                                 "a\\b.quarantined",
                                 "x..quarantined",
                                 std::string("ok\0/../victim.quarantined", 25)};
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    bool ok = true;
    std::string out = stdout_of([&] { ok = store_.restore_quarantined(name); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(starts_with_line(out, "恢复失败: ")) << out;
    // A refused delete stays silent, whereas a refused restore prints its reason.
    EXPECT_EQ(stdout_of([&] { ok = store_.delete_quarantined(name); }), "");
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(read_all(outside), "victim");
  EXPECT_TRUE(present(outside + ".info"));
  EXPECT_TRUE(present(stored("sub/x.quarantined")));
  EXPECT_FALSE(present(dir_ / "escaped.exe"));
}

TEST_F(QuarantineStoreTest, HostileNamesSurviveTheRoundTrip) {
  struct Case {
    std::string name;
    bool utf8;           // whether the path is valid UTF-8
    bool remove_parent;  // restore into a directory that was removed meanwhile
  };
  // The last three names break UTF-8 in different ways: 0xff and 0xfe never occur in it, e4 b8
  // lacks the third byte of its character, and c3 needs a continuation byte but is followed by a
  // parenthesis.
  const Case cases[] = {
      {"with space.exe", true, false},
      {"quote\"and'apostrophe.exe", true, false},
      {"brackets[1]{2}(3).bat", true, false},
      {"$HOME.ps1", true, false},
      {"`id`;$(reboot)&.sh", true, false},
      {"病毒 样本.exe", true, false},
      {"new\nline.exe", true, false},
      {"tab\tand\\backslash.vbs", true, false},
      {"\xff\xfe-not-utf8.exe", false, false},
      {"cut-\xe4\xb8.exe", false, false},
      {"dir-\xc3(/inner \xe6\x96\x87.exe", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = "content of " + c.name;
    const std::string src = dir_.write(c.name, content);
    bool ok = false;
    EXPECT_EQ(stdout_of([&] { ok = store_.quarantine_file(threat(src)); }), "");
    ASSERT_TRUE(ok);
    EXPECT_FALSE(present(src));

    auto list = store_.get_quarantine_list();
    ASSERT_EQ(list.size(), 1u);
    const std::string name = list[0]["quarantine_filename"];
    // The sidecar is valid UTF-8 JSON whatever the path holds; the record is its keys plus
    // the stored name.
    Json without_name = list[0];
    // The listing adds the stored name to what the sidecar holds. With that key taken out, the two
    // must match in content and order.
    without_name.erase("quarantine_filename");
    EXPECT_EQ(Json::parse(read_all(stored(name + ".info"))).dump(), without_name.dump());
    if (c.utf8) {
      EXPECT_EQ(list[0]["original_path"], src);
      EXPECT_FALSE(list[0].contains(kOriginalPathBytesKey));
    } else {
      const std::string shown = list[0]["original_path"];
      EXPECT_NE(shown.find("\xef\xbf\xbd"), std::string::npos) << "U+FFFD marks the bad bytes";
      // The readable path has lost its bad bytes for good, so the exact ones are kept in hex; a
      // restore from the readable form alone would create a differently named file.
      EXPECT_EQ(list[0][kOriginalPathBytesKey], hex_of(src));
    }

    // Set for the one case with a folder of its own. The other files lie directly in the temporary
    // folder, and removing that would take the quarantine with it.
    if (c.remove_parent) fs::remove_all(fs::path(src).parent_path());
    EXPECT_EQ(stdout_of([&] { ok = store_.restore_quarantined(name); }), "");
    ASSERT_TRUE(ok);
    EXPECT_EQ(read_all(src), content);
    EXPECT_TRUE(names_in(store_.dir()).empty());
  }
}

TEST_F(QuarantineStoreTest, RoundTripAcrossFileSystems) {
  const std::string vol = dir_ / "vol";
  TmpfsMount mount(vol);
  SKIP_UNLESS_MOUNTED(mount, vol);
  struct stat vol_st, q_st;
  ASSERT_EQ(::stat(vol.c_str(), &vol_st), 0);
  ASSERT_EQ(::stat(store_.dir().c_str(), &q_st), 0);
  // Different device numbers mean that a rename between the two places cannot work, so the file
  // has to be copied and the source removed.
  ASSERT_NE(vol_st.st_dev, q_st.st_dev);

  // Larger than one copy chunk, and not a multiple of it.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // The bytes run 0, 131, 11, 142 and repeat after 251 steps. As 251 is odd, blocks whose size is
  // a power of two each start at another point of the cycle, so a block that was swapped, doubled
  // or shifted changes the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  const std::string src = dir_.write("vol/sub/evil.exe", content);
  ASSERT_EQ(::chmod(src.c_str(), 0750), 0);
  // A time well in the past, which a fresh copy would not get by itself. It has to survive two
  // copies, into the quarantine and back.
  const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

  bool ok = false;
  EXPECT_EQ(stdout_of([&] { ok = store_.quarantine_file(threat(src)); }), "");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(present(src));
  const std::string name = store_.get_quarantine_list().at(0)["quarantine_filename"];
  EXPECT_EQ(read_all(stored(name)), content);
  EXPECT_EQ(names_in(store_.dir()), (std::vector<std::string>{name, name + ".info"}));

  // Back across, onto a file that is there: refused, and no temporary file is left beside it.
  dir_.write("vol/sub/evil.exe", "blocker");
  std::string out = stdout_of([&] { ok = store_.restore_quarantined(name); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, "恢复失败: 目标文件已存在\n");
  EXPECT_EQ(read_all(src), "blocker");
  // Only the blocking file may be there; a leftover partial copy would appear as a second name.
  EXPECT_EQ(names_in(vol + "/sub"), std::vector<std::string>{"evil.exe"});
  EXPECT_EQ(read_all(stored(name)), content);

  fs::remove(src);
  EXPECT_EQ(stdout_of([&] { ok = store_.restore_quarantined(name); }), "");
  ASSERT_TRUE(ok);
  EXPECT_EQ(read_all(src), content);
  struct stat st;
  ASSERT_EQ(::stat(src.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(names_in(vol + "/sub"), std::vector<std::string>{"evil.exe"});
  EXPECT_TRUE(names_in(store_.dir()).empty());
}

TEST_F(QuarantineStoreTest, FailedMoveAcrossFileSystemsLeavesTheFileWhereItWas) {
  {
    // The source cannot be removed: the verified copy is taken back out again.
    const std::string vol = dir_ / "ro";
    TmpfsMount mount(vol);
    SKIP_UNLESS_MOUNTED(mount, vol);
    const std::string src = dir_.write("ro/x.exe", "stays here");
    // Reading still works on the mount but unlinking does not, so the failure comes after the
    // content could already be copied.
    ASSERT_TRUE(mount.remount_read_only());
    bool ok = true;
    std::string out = stdout_of([&] { ok = store_.quarantine_file(threat(src)); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(starts_with_line(out, "隔离失败: ")) << out;
    EXPECT_EQ(read_all(src), "stays here");
    EXPECT_TRUE(names_in(store_.dir()).empty());
  }
  {
    // The target file system fills up during the copy: the partial copy is removed and the
    // file stays in quarantine, sidecar and all.
    const std::string src = dir_.write("small/x.bin", std::string(1024 * 1024, 'z'));
    const std::string name = quarantine_one(src);
    // Mounted over the folder once its file is in quarantine. The original path now leads into a
    // file system of 64 KiB, where the file of 1 MiB cannot fit.
    TmpfsMount mount(dir_ / "small", "size=64k");
    // An assertion and not a skip, because the block above has already shown that mounting works
    // here.
    ASSERT_TRUE(mount.mounted()) << mount.error();
    bool ok = true;
    std::string out = stdout_of([&] { ok = store_.restore_quarantined(name); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(starts_with_line(out, "恢复失败: No space left on device")) << out;
    EXPECT_TRUE(names_in(dir_ / "small").empty());
    EXPECT_EQ(read_all(stored(name)), std::string(1024 * 1024, 'z'));
    EXPECT_TRUE(present(stored(name + ".info")));

    // With the mount gone the plain folder beneath is back, and the same entry can be restored:
    // the failed attempt did it no harm.
    mount.unmount();
    ASSERT_TRUE(store_.restore_quarantined(name));
    EXPECT_EQ(read_all(src), std::string(1024 * 1024, 'z'));
  }
}

TEST_F(QuarantineStoreTest, SymlinkedThreatIsTakenAtItsTarget) {
  const std::string target = dir_.write("real/evil.sh", "payload");
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  fs::create_directories(dir_ / "links");
  ASSERT_EQ(::symlink("../real/evil.sh", (dir_ / "links/a.sh").c_str()), 0);
  // b.sh leads to a.sh and that to the real file, so the store has to follow a chain of relative
  // links, each read from the folder it lies in.
  ASSERT_EQ(::symlink("a.sh", (dir_ / "links/b.sh").c_str()), 0);
  // Resolved while the file is still there, since canonical throws on a path that does not exist.
  const std::string real = fs::canonical(target);

  std::string error = "untouched";
  ASSERT_TRUE(store_.quarantine_file(threat(dir_ / "links/b.sh"), &error));
  // Success clears the caller's text, so an old reason cannot be taken for a new one.
  EXPECT_EQ(error, "");
  EXPECT_FALSE(present(target)) << "the judged content left its place";
  EXPECT_TRUE(fs::is_symlink(dir_ / "links/b.sh"));
  auto list = store_.get_quarantine_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["original_path"], real);
  ASSERT_TRUE(store_.restore_quarantined(list[0]["quarantine_filename"]));
  EXPECT_EQ(read_all(target), "payload");
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0755));

  // Links that lead to no file are refused with the reason, and nothing is stored.
  ASSERT_EQ(::symlink("missing.sh", (dir_ / "links/dangling.sh").c_str()), 0);
  ASSERT_EQ(::symlink("../real", (dir_ / "links/dir").c_str()), 0);
  for (const char* link : {"links/dangling.sh", "links/dir"}) {
    SCOPED_TRACE(link);
    bool ok = true;
    std::string out = stdout_of([&] { ok = store_.quarantine_file(threat(dir_ / link), &error); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "隔离失败: " + error + "\n");
    EXPECT_TRUE(names_in(store_.dir()).empty());
  }
  EXPECT_TRUE(present(dir_ / "real"));
}

TEST_F(QuarantineStoreTest, AFileThatTookTheJudgedOnesPlaceIsNeitherMovedNorDeleted) {
  struct Case {
    const char* what;
    // Done after the scan, before the quarantine or delete: what then lies at the path.
    std::function<void()> change;
  };
  const std::string path = dir_ / "home/docs/evil.exe";
  const std::string victim = dir_ / "victim/evil.exe";
  const Case cases[] = {
      {"another file renamed over it",
       [&] {
         dir_.write("home/docs/.new", "clean file");
         fs::rename(dir_ / "home/docs/.new", path);
       }},
      {"its folder swapped for a link to another user's folder",
       [&] {
         fs::rename(dir_ / "home/docs", dir_ / "home/docs.moved");
         fs::create_directory_symlink(dir_ / "victim", dir_ / "home/docs");
       }},
  };
  const std::string content = "judged content";
  // The list holds the digest of the judged content alone, so the scan reports that file, while
  // "clean file" stands for something nobody judged.
  const std::string list = dir_.write("list.txt", ardyx::testing::md5_hex(content) + "\n");
  VirusDB db(list);
  ScanEngine engine(db, dir_ / "cache2.pkl");
  for (const Case& c : cases) {
    for (bool quarantine : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (quarantine ? ", quarantine" : ", delete"));
      // The step by hand at the end of a round removes whatever the path leads to, which is the
      // victim's file where the folder is a link. Both trees are therefore built anew; removing a
      // link here does not touch its target.
      fs::remove_all(dir_ / "home");
      fs::remove_all(dir_ / "victim");
      dir_.write("home/docs/evil.exe", content);
      dir_.write("victim/evil.exe", "clean file");
      std::optional<ThreatInfo> threat = engine.scan_file(path);
      // The identity recorded by the scan is what lets the store notice later that another file
      // lies at the path.
      ASSERT_TRUE(threat && threat->identity);
      c.change();
      // Read through the path as it stands after the change, so in the link case this is the
      // victim's content.
      const std::string seen = read_all(path);

      std::string error;
      bool ok = true;
      std::string out = stdout_of([&] {
        ok = quarantine ? store_.quarantine_file(*threat, &error)
                        : delete_threat_file(*threat, &error);
      });
      EXPECT_FALSE(ok);
      const std::string reason =
          std::string(quarantine ? "文件已被替换，未隔离: " : "文件已被替换，未删除: ") + "\"" +
          path + "\"";
      EXPECT_EQ(error, reason);
      // The quarantine prints its reason, while the delete hands it back through error alone.
      EXPECT_EQ(out, quarantine ? "隔离失败: " + reason + "\n" : "");
      EXPECT_EQ(read_all(path), seen);
      EXPECT_EQ(read_all(victim), "clean file");
      EXPECT_TRUE(names_in(store_.dir()).empty());
      // The same path picked by hand names what is there now.
      if (quarantine) {
        EXPECT_TRUE(store_.quarantine_file(threat_info_by_hand(path), &error)) << error;
        EXPECT_FALSE(present(path));
        clear_quarantine();
      } else {
        EXPECT_TRUE(delete_threat_file(path, &error)) << error;
        EXPECT_FALSE(present(path));
      }
    }
  }
}

// Paths longer than the system's limit for one call are walked a folder at a time.
TEST_F(QuarantineStoreTest, PathsBeyondTheSystemLimitRoundTrip) {
  // Thirty levels of 201 characters, slash included, add 6030 to the path, past the 4096 of
  // PATH_MAX on Linux, while each name stays below the 255 allowed for one.
  const std::string folder(200, 'd');
  int fd = ::open(dir_.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string path = dir_.path();
  for (int depth = 0; depth < 30; ++depth) {
    // Each folder is made relative to the one above it, because a call with the whole path would
    // be refused as too long. After the loop fd stands for the deepest folder, and the two helpers
    // below reach the file through it.
    ASSERT_EQ(::mkdirat(fd, folder.c_str(), 0700), 0);
    int next = ::openat(fd, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    path += "/" + folder;
  }
  ASSERT_GT(path.size(), static_cast<size_t>(PATH_MAX));
  auto write_deep = [&](const std::string& bytes) {
    // O_EXCL makes the call fail if a file of that name is already there.
    int out = ::openat(fd, "evil.exe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(out);
  };
  // A file that cannot be opened gives a marker that differs from the payload, so the same
  // comparison serves for present and absent. The buffer of 64 bytes is ample for the 12 that are
  // written.
  auto read_deep = [&]() {
    int in = ::openat(fd, "evil.exe", O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::string("<absent>");
    char buf[64];
    ssize_t n = ::read(in, buf, sizeof buf);
    ::close(in);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  };
  write_deep("deep payload");
  const std::string file = path + "/evil.exe";

  std::string error;
  ASSERT_TRUE(store_.quarantine_file(threat_info_by_hand(file), &error)) << error;
  EXPECT_EQ(read_deep(), "<absent>");
  auto list = store_.get_quarantine_list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["original_path"], file);
  ASSERT_TRUE(store_.restore_quarantined(list[0]["quarantine_filename"], &error)) << error;
  EXPECT_EQ(read_deep(), "deep payload");
  EXPECT_TRUE(delete_threat_file(file, &error)) << error;
  EXPECT_EQ(read_deep(), "<absent>");
  ::close(fd);
}

// A second process swaps a folder on the threat's path for a link to a victim's folder that
// holds a file of the same name, over and over, while the store quarantines the judged file.
// The victim's file must never move or change, and only the judged file may reach the
// quarantine; a quarantine that finds the link refuses.
void QuarantineStoreTest::race_swapped_folder(bool other_owner) {
  constexpr int kRounds = 200;
  // Two mebibytes make reading and copying last a while, which gives the swaps a chance to fall in
  // the middle.
  std::string content(2 * 1024 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 253);
  const std::string list = dir_.write("list.txt", ardyx::testing::md5_hex(content) + "\n");
  VirusDB db(list);
  ScanEngine engine(db, dir_ / "cache2.pkl");

  const std::string att = dir_ / "att";
  const std::string folder = att + "/d";  // the folder on the threat's path
  const std::string link = att + "/s";    // its stand-in: a link to the victim's folder
  const std::string path = folder + "/evil.exe";
  const std::string victim = dir_.write("victim/evil.exe", "the victim's own file");
  struct stat victim_st;
  // The inode number tells a file that stayed put from one that was taken away and written again
  // with the same text.
  ASSERT_EQ(::stat(victim.c_str(), &victim_st), 0);
  fs::create_directories(folder);
  fs::create_directory_symlink(dir_ / "victim", link);
  if (other_owner) {
    for (const std::string& p : {att, folder}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }

  int moved = 0, refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    dir_.write("att/d/evil.exe", content);
    if (other_owner) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    // The scan runs before the swapping starts, so the threat surely describes the judged file.
    std::optional<ThreatInfo> threat = engine.scan_file(path);
    ASSERT_TRUE(threat.has_value());

    pid_t swapper = ::fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
      // The exchange trades the two names in one step, so the path leads at any instant either to
      // the real folder or through the link, with no moment when it is missing. The child stays in
      // this loop until it is killed and so never returns into the test.
      for (;;) ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    std::string error;
    bool ok = false;
    stdout_of([&] { ok = store_.quarantine_file(*threat, &error); });
    ::kill(swapper, SIGKILL);
    ::waitpid(swapper, nullptr, 0);
    // The child may die after an odd number of swaps, with the link in the folder's place.
    // Swapping back comes before the checks, which need the path to lead to the real folder again.
    if (fs::is_symlink(folder)) {
      ASSERT_EQ(::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }

    struct stat now;
    ASSERT_EQ(::stat(victim.c_str(), &now), 0) << "round " << round << ": the victim's file went";
    ASSERT_EQ(now.st_ino, victim_st.st_ino) << "round " << round;
    ASSERT_EQ(read_all(victim), "the victim's own file") << "round " << round;
    ASSERT_EQ(names_in(dir_ / "victim"), std::vector<std::string>{"evil.exe"}) << "round " << round;
    for (const std::string& name : names_in(store_.dir())) {
      if (name.ends_with(".quarantined")) {
        // Comparing inside ASSERT_TRUE keeps a failure from printing two mebibytes of content.
        ASSERT_TRUE(read_all(store_.dir() + "/" + name) == content)
            << "round " << round << ": another file was quarantined";
      }
    }
    if (ok) {
      ++moved;
      ASSERT_FALSE(present(path)) << "round " << round;
      // The stored file and its sidecar, with no intent record or partial copy beside them.
      ASSERT_EQ(names_in(store_.dir()).size(), 2u) << "round " << round;
    } else {
      ++refused;
      ASSERT_FALSE(error.empty());
      // A refusal must leave the judged file whole at its place and nothing in the quarantine. The
      // file is then removed so that the next round starts afresh.
      ASSERT_TRUE(read_all(path) == content) << "round " << round << ": " << error;
      ASSERT_TRUE(names_in(store_.dir()).empty()) << "round " << round << ": " << error;
      fs::remove(path);
    }
    clear_quarantine();
  }
  std::printf("%d of %d quarantines moved the judged file, %d refused\n", moved, kRounds, refused);
  // If each round had been refused, the race would say nothing about the move itself. Refusals are
  // merely counted, since how many occur depends on timing.
  EXPECT_GT(moved, 0);
}

TEST_F(QuarantineStoreTest, FolderSwappedForALinkDuringCopyOfAnotherUsersFile) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a file of another user needs root to make (chown); the renaming race below "
                    "runs without it";
  }
  race_swapped_folder(/*other_owner=*/true);
}

TEST_F(QuarantineStoreTest, FolderSwappedForALinkDuringRenameOfOwnFile) {
  race_swapped_folder(/*other_owner=*/false);
}

TEST_F(QuarantineStoreTest, DeletingAThreatRemovesTheJudgedFile) {
  struct Case {
    std::string path;  // what the table shows
    bool deleted;
    std::string error;
  };
  const std::string target = dir_.write("real/evil.sh", "payload");
  fs::create_directories(dir_ / "links");
  fs::create_directories(dir_ / "a_dir");
  ASSERT_EQ(::symlink("../real/evil.sh", (dir_ / "links/a.sh").c_str()), 0);
  ASSERT_EQ(::symlink("a.sh", (dir_ / "links/b.sh").c_str()), 0);
  // The order of the rows counts: the first deletes the target through both links, which leaves
  // a.sh pointing at nothing for the second. A path with no entry at all gets the store's own
  // message, a dangling link that of the system.
  const Case cases[] = {
      {dir_ / "links/b.sh", true, ""},
      {dir_ / "links/a.sh", false, "No such file or directory"},  // its target is gone now
      {dir_ / "missing.sh", false, "文件不存在"},
      {dir_ / "a_dir", false, "不是普通文件: \"" + fs::canonical(dir_ / "a_dir").string() + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error = "untouched";
    EXPECT_EQ(delete_threat_file(c.path, &error), c.deleted);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_FALSE(present(target));
  EXPECT_TRUE(present(dir_ / "links/b.sh")) << "the link is the user's, only its target goes";
  const std::string plain = dir_.write("plain.exe", "x");
  // The reason is optional, so a null pointer must be accepted.
  EXPECT_TRUE(delete_threat_file(plain, nullptr));
  EXPECT_FALSE(present(plain));
}

TEST_F(QuarantineStoreTest, RestoreNeverGoesThroughFoldersOthersControl) {
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> change;  // done to the file's folder
    std::string reason;                                     // empty: the restore goes ahead
  };
  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  // Each expected reason names the folder at fault, which need not be the one that holds the file.
  // A folder open to everyone is accepted when its sticky bit is set, because other users then
  // cannot rename or remove entries that are not theirs.
  std::vector<Case> cases = {
      {"folder replaced by a link",
       [&](const std::string& f) {
         fs::remove_all(f);
         fs::create_directory_symlink(elsewhere, f);
       },
       "路径中有符号链接: " + dir_ / "home/docs"},
      {"a folder above it replaced by a link",
       [&](const std::string&) {
         fs::remove_all(dir_ / "home");
         // With a docs folder behind the link the whole path resolves, so a restore that followed
         // links would find a place and put the file there.
         fs::create_directories(elsewhere + "/docs");
         fs::create_directory_symlink(elsewhere, dir_ / "home");
       },
       "路径中有符号链接: " + dir_ / "home"},
      {"folder writable by everyone", [](const std::string& f) { ::chmod(f.c_str(), 0777); },
       "目录可被其他用户写入: " + dir_ / "home/docs"},
      {"sticky folder writable by everyone",
       [](const std::string& f) { ::chmod(f.c_str(), 01777); }, ""},
      {"folders gone", [&](const std::string&) { fs::remove_all(dir_ / "home"); }, ""},
  };
  if (::geteuid() == 0) {
    cases.push_back({"folder of another user",
                     [](const std::string& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); },
                     "目录属于其他用户: " + dir_ / "home/docs"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_quarantine();
    fs::remove_all(dir_ / "home");
    // An earlier case may have left a docs folder in it, which would spoil the check for strays at
    // the end.
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    const std::string src = dir_.write("home/docs/x.exe", "content");
    // The file goes into quarantine while its folders are still ordinary; the change comes
    // afterwards, as it would between a quarantine and a later restore.
    const std::string name = quarantine_one(src);
    c.change(dir_ / "home/docs");

    std::string error;
    bool ok = false;
    std::string out = stdout_of([&] { ok = store_.restore_quarantined(name, &error); });
    if (c.reason.empty()) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(read_all(src), "content");
      if (std::string(c.what) == "folders gone") {
        // Folders a restore makes are the user's alone.
        for (const std::string& made : {dir_ / "home", dir_ / "home/docs"}) {
          EXPECT_EQ(fs::status(made).permissions(), static_cast<fs::perms>(0700)) << made;
        }
      }
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, c.reason);
    EXPECT_EQ(out, "恢复失败: " + c.reason + "\n");
    EXPECT_EQ(names_in(store_.dir()), (std::vector<std::string>{name, name + ".info"}));
    // The second half runs only when elsewhere holds something, which in these cases is the docs
    // folder; listing a folder that does not exist would throw.
    EXPECT_TRUE(names_in(elsewhere).empty() || names_in(elsewhere + "/docs").empty());
  }
}

TEST_F(QuarantineStoreTest, InterruptedMovesAreFinishedOrUndone) {
  using Op = sidecar::Intent::Op;
  enum class At { absent, same, other };  // what is at the far end of the move
  struct Case {
    const char* what;
    Op op;
    bool stored;  // whether the stored file is in the quarantine
    At end;
    bool entry_after;
    At end_after;
  };
  // Where both places hold the same content, recovery carries the operation forward: a quarantine
  // drops the source, a restore drops the entry. Where the source has changed since, it is not the
  // file that was stored, so both are kept.
  const Case cases[] = {
      {"quarantine before the file moved", Op::quarantine, false, At::same, false, At::same},
      {"quarantine before a copy's source went", Op::quarantine, true, At::same, true, At::absent},
      {"quarantine after the rename", Op::quarantine, true, At::absent, true, At::absent},
      {"quarantine whose source changed since", Op::quarantine, true, At::other, true, At::other},
      {"restore before the file moved", Op::restore, true, At::absent, true, At::absent},
      {"restore before a copy's source went", Op::restore, true, At::same, false, At::same},
      {"restore after the rename", Op::restore, false, At::same, false, At::same},
  };
  const std::string content = "judged content";
  const std::string name = "unknown_20240101_000000.quarantined";
  const std::string end = dir_ / "home/x.exe";
  const std::string partial = dir_ / "home/.x.exe.ardyx-partial";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    clear_quarantine();
    fs::remove_all(dir_ / "home");
    fs::create_directories(dir_ / "home");
    const sidecar::Intent intent{c.op, name, end, 0750, {}};
    // The state after an interruption is built by hand from an intent record and a sidecar, so
    // each moment can be tested without killing a process at the right time.
    std::ofstream(stored(name + ".intent")) << sidecar::write_intent(intent);
    std::ofstream(stored(name + ".info")) << sidecar::write(end, threat(end), kStamp, 0750);
    // The helper takes paths relative to the temporary folder, so the stored file's absolute path
    // is converted first.
    if (c.stored)
      dir_.write(fs::path(stored(name)).lexically_relative(dir_.path()).string(), content);
    // A rename keeps the source's mode until the store sets the stored one.
    if (c.stored) ::chmod(stored(name).c_str(), c.op == Op::quarantine ? 0755 : 0600);
    if (c.end != At::absent) dir_.write("home/x.exe", c.end == At::same ? content : "changed");
    // A restore that had not reached its end may leave a partial copy beside the target, and
    // recovery has to look there as well as in the quarantine.
    if (c.op == Op::restore && c.end == At::absent) std::ofstream(partial) << "part";
    // Temporary files of the store's writes and copies go; the user's notes stay.
    std::ofstream(stored(name + ".info.Ab12Cd")) << "{";
    std::ofstream(stored("." + name + ".ardyx-partial")) << "part";
    std::ofstream(stored("notes.txt")) << "mine";

    store_.recover();
    std::vector<std::string> expected = {"notes.txt"};
    if (c.entry_after) expected = {name, name + ".info", "notes.txt"};
    // The listing is sorted, and "notes.txt" comes before "unknown...".
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(store_.dir()), expected);
    EXPECT_FALSE(present(partial));
    switch (c.end_after) {
      case At::absent:
        EXPECT_FALSE(present(end));
        break;
      case At::same:
        EXPECT_EQ(read_all(end), content);
        // A finished restore must give the file the mode from its intent record, 0750, although
        // the file was written here with the default one. A quarantine that is undone has no such
        // mode to apply.
        if (c.op == Op::restore) {
          EXPECT_EQ(fs::status(end).permissions(), fs::perms(0750));
        }
        break;
      case At::other:
        EXPECT_EQ(read_all(end), "changed");
        break;
    }
    if (c.entry_after) {
      // The quarantine rows started with 0755 on the stored file, so recovery has to take the
      // execute bits away itself.
      EXPECT_EQ(fs::status(stored(name)).permissions(), fs::perms(0600));
      // With the changed file at the original path a restore would be refused, so it is tried only
      // where the place is free.
      if (c.end_after == At::absent) {
        ASSERT_TRUE(store_.restore_quarantined(name));
        EXPECT_EQ(read_all(end), content);
        EXPECT_EQ(fs::status(end).permissions(), fs::perms(0750));
      }
    }
  }
}

TEST_F(QuarantineStoreTest, FormerFolderInTheTemporaryDirectoryIsMovedOver) {
  const std::string legacy = dir_ / "NorvekAntivirus_Quarantine";
  fs::create_directories(legacy);
  const std::string with = "0123456789abcdef_20230101_000000.quarantined";
  const std::string bare = "unknown_20230101_000000.quarantined";
  dir_.write("NorvekAntivirus_Quarantine/" + with, "old threat");
  ::chmod((legacy + "/" + with).c_str(), 0755);
  dir_.write("NorvekAntivirus_Quarantine/" + with + ".info",
             Json{{"original_path", dir_ / "old/x.sh"}, {"md5", kDigest}}.dump());
  dir_.write("NorvekAntivirus_Quarantine/" + bare, "no record");
  dir_.write("NorvekAntivirus_Quarantine/notes.txt", "mine");

  store_.recover();
  // Just the entries move over. The user's own file stays, and with it the old folder.
  EXPECT_EQ(names_in(legacy), std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(names_in(store_.dir()), (std::vector<std::string>{with, with + ".info", bare}));
  for (const std::string& name : {with, bare}) {
    EXPECT_EQ(fs::status(stored(name)).permissions(), fs::perms(0600)) << name;
  }
  const Json info = Json::parse(read_all(stored(with + ".info")));
  // The old sidecar had no mode, so it is taken from the old file, which was 0755, before the
  // stored one is set to 0600. Without that step the restore below could not bring the execute
  // bits back.
  EXPECT_EQ(info["original_mode"], "0755");
  ASSERT_TRUE(store_.restore_quarantined(with));
  EXPECT_EQ(read_all(dir_ / "old/x.sh"), "old threat");
  EXPECT_EQ(fs::status(dir_ / "old/x.sh").permissions(), fs::perms(0755));

  // A link in the old folder's place, or a folder of another user, is left alone.
  fs::remove_all(legacy);
  fs::create_directories(dir_ / "decoy");
  dir_.write("decoy/" + bare, "decoy");
  fs::create_directory_symlink(dir_ / "decoy", legacy);
  store_.recover();
  EXPECT_EQ(names_in(dir_ / "decoy"), std::vector<std::string>{bare});
  if (::geteuid() == 0) {
    // Removes the link and leaves the decoy; the write after it makes a real folder of the old
    // name, which is then given to another user.
    fs::remove(legacy);
    dir_.write("NorvekAntivirus_Quarantine/" + bare, "theirs");
    ASSERT_EQ(::chown(legacy.c_str(), 65534, 65534), 0);
    store_.recover();
    EXPECT_EQ(names_in(legacy), std::vector<std::string>{bare});
  }
}

TEST_F(QuarantineStoreTest, ListingShowsThePathRestoreUses) {
  const std::string name = "unknown_20240101_000000.quarantined";
  std::ofstream(stored(name)) << "x";
  const std::string real = dir_.path() + "/real-\xff.exe";
  // The two keys disagree on purpose. The byte form decides where the file goes, so the listing
  // must show that path; otherwise the user would agree to one place and the file would appear in
  // another.
  std::ofstream(stored(name + ".info")) << Json{
      {"original_path", "/somewhere/else.exe"},
      {"original_path_bytes", hex_of(real)}}.dump();
  auto list = store_.get_quarantine_list();
  ASSERT_EQ(list.size(), 1u);
  // The byte 0xff is not valid UTF-8 and is shown as U+FFFD, while the restore below still uses
  // the exact byte.
  EXPECT_EQ(list[0]["original_path"], dir_.path() + "/real-\xef\xbf\xbd.exe");
  ASSERT_TRUE(store_.restore_quarantined(name));
  EXPECT_EQ(read_all(real), "x");
}

}  // namespace
}  // namespace ardyx
