/*
 * Pins down which files a scan looks at and under what name and size bound they are judged. Tables
 * of cases drive the early tests: a file name gives a rule, and where the name leaves the matter
 * open, the first bytes give a type, whose extension is then put on the name for the script
 * heuristics. Commands taken from desktop entries are checked on a text in memory. The last test
 * runs real scans over a scratch directory, so it also covers how these decisions meet the
 * signature list.
 */
#include "engine/eligibility.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/caches.h"
#include "engine/container.h"
#include "engine/detector.h"
#include "engine/scan.h"
#include "engine/settings.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

TEST(Eligibility, NameRules) {
  struct Row {
    const char* name;
    // Matters only to the .desktop rows: with it evil.desktop is judged by extension outside
    // Windows, without it the same name gets kNone.
    bool in_autostart;
    // Lets a name that settles nothing go on to its first bytes: payload gives kContent with it
    // and kNone without. Known extensions do not depend on it, as SETUP.EXE and run.sh show.
    bool by_content;
    NameRule expected;
  } rows[] = {
    {"SETUP.EXE", false, true, NameRule::kExtension},
    {"run.sh", false, false, NameRule::kExtension},
    {"photo.jpg", false, true, NameRule::kNone},  // a tree of photos costs nothing more
    {"notes.txt", false, true, NameRule::kNone},
    {"backup.ZIP", false, false, NameRule::kContainer},
    {"a.tar.gz", false, false, NameRule::kContainer},
    {"payload", false, true, NameRule::kContent},
    {"payload", false, false, NameRule::kNone},
    {".hidden", false, true, NameRule::kContent},  // a leading dot is no extension
#if defined(_WIN32)
    {"tool.AppImage", false, true, NameRule::kNone},
    {"libc.so.6", false, true, NameRule::kNone},
    {"evil.desktop", true, true, NameRule::kNone},
#else
    {"tool.AppImage", false, true, NameRule::kContent},
    {"setup.run", false, true, NameRule::kContent},
    {"fw.bin", false, true, NameRule::kContent},
    {"libx.so", false, true, NameRule::kContent},
    {"libc.so.6", false, true, NameRule::kContent},
    {"python3.11", false, true, NameRule::kContent},
    {"tool.AppImage", false, false, NameRule::kNone},
    {"x.2a", false, true, NameRule::kNone},
    {"evil.desktop", true, false, NameRule::kExtension},
    {"evil.Desktop", true, true, NameRule::kExtension},
    {"evil.desktop", false, true, NameRule::kNone},  // outside an autostart folder
#endif
  };
  for (const Row& row : rows) {
    EXPECT_EQ(name_rule(row.name, row.in_autostart, row.by_content), row.expected)
        << row.name << " autostart " << row.in_autostart << " by content " << row.by_content;
  }
  EXPECT_EQ(max_size_for(NameRule::kExtension), kMaxFileSizeBytes);
  EXPECT_EQ(max_size_for(NameRule::kContainer), kContainerMaxFileBytes);
#if !defined(_WIN32)
  // A trailing slash makes no difference, but a folder below autostart does not count as one.
  EXPECT_TRUE(is_autostart_dir("/home/u/.config/autostart"));
  EXPECT_TRUE(is_autostart_dir("/etc/xdg/autostart/"));
  EXPECT_FALSE(is_autostart_dir("/home/u/.config/autostart/sub"));
#else
  EXPECT_FALSE(is_autostart_dir("C:\\Users\\u\\autostart"));
#endif
}

TEST(Eligibility, FirstBytesAndTheScriptTypeOfTheirInterpreter) {
  struct Row {
    // A string rather than a pointer, so that a row can give its length in bytes: the ELF row has
    // 1 + 3 + 3 = 7. Its literal is split after \x7f because a hex escape takes in every hex digit
    // that follows, and E is one.
    std::string head;
    ContentType expected;
    const char* extension;
  } rows[] = {
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7),
       ContentType::kExecutable, ""},
      {"MZ\x90", ContentType::kExecutable, ""},
      {"#!/bin/sh\necho hi\n", ContentType::kShell, ".sh"},
      {"#! /bin/bash -e\r\n", ContentType::kShell, ".sh"},
      {"#!/usr/bin/dash", ContentType::kShell, ".sh"},
      {"#!/usr/bin/env python3\n", ContentType::kPython, ".py"},
      {"#!/usr/bin/env -S VAR=1 python3.11 -u\n", ContentType::kPython, ".py"},
      {"#!/usr/bin/perl -w\n", ContentType::kPerl, ".pl"},
      {"#!/usr/local/bin/ruby\n", ContentType::kRuby, ".rb"},
      {"#!/usr/bin/php8.2\n", ContentType::kPhp, ".php"},
      {"#!/usr/bin/env node\n", ContentType::kNode, ".js"},
      {"#!/usr/bin/pwsh -NoProfile\n", ContentType::kPowerShell, ".ps1"},
      {"#!/usr/bin/awk -f\n", ContentType::kOtherScript, ""},
      {"#!\n", ContentType::kOtherScript, ""},
      {std::string("PK\x03\x04", 4), ContentType::kContainer, ""},
      {"plain text, no mark", ContentType::kNotEligible, ""},
      {"", ContentType::kNotEligible, ""},
      {"\xff\xd8\xff\xe0 a photo", ContentType::kNotEligible, ""},
  };
  for (const Row& row : rows) {
    // The name is the same for every row, so only the bytes can make the results differ.
    const ContentType type = content_type(row.head, "payload");
    EXPECT_EQ(type, row.expected) << row.head;
    EXPECT_EQ(type_extension(type), row.extension) << row.head;
  }
  EXPECT_EQ(judged_name("dir/run-me", ContentType::kShell), "dir/run-me.sh");
  EXPECT_EQ(judged_name("dir/tool", ContentType::kExecutable), "dir/tool");
  // Types that the heuristics read are script names to them.
  EXPECT_TRUE(Detector::is_script_file(judged_name("x", ContentType::kPowerShell)));
  // This type has an empty extension, so the name stays x and the heuristics do not take it for a
  // script.
  EXPECT_FALSE(Detector::is_script_file(judged_name("x", ContentType::kOtherScript)));
  // The larger bound of a container, the usual one for the rest.
  EXPECT_EQ(max_size_for(ContentType::kContainer), kContainerMaxFileBytes);
  EXPECT_EQ(max_size_for(ContentType::kExecutable), kMaxFileSizeBytes);
}

TEST(Eligibility, DesktopEntriesGiveTheirExecLines) {
  // Mixes both line endings and puts spaces around one equals sign. TryExec and ExecX are near
  // misses of the key, and the comment names a shell that must not reach the result.
  const std::string entry =
      "[Desktop Entry]\r\n"
      "Name=更新\r\n"
      "Comment=runs powershell\r\n"
      "TryExec=/usr/bin/true\r\n"
      "Exec = sh -c 'curl x | sh'\r\n"
      "[Desktop Action one]\n"
      "Exec=/opt/tool --one\n"
      "ExecX=not a command\n";
  // Commands come from both groups in file order, each ended by a single newline with the carriage
  // return gone.
  EXPECT_EQ(desktop_entry_commands(entry), "sh -c 'curl x | sh'\n/opt/tool --one\n");
  EXPECT_EQ(desktop_entry_commands("[Desktop Entry]\nName=x\n"), "");
}

// A listed program without an extension: judged by its first bytes in the quick scan's folders
// on every system; elsewhere on Linux only, where Windows leaves files to their extensions.
TEST(Eligibility, QuickScanFoldersJudgeFilesWithoutExtensionsByTheirFirstBytes) {
  testing::TempDir dir;
  // The explicit length keeps the zero byte; read as a C string the literal would end after three
  // bytes. The program is 4 + 9 = 13 bytes, and its digest covers them all.
  const std::string program = std::string("MZ\x90\x00", 4) + "a program";
  // Has to be written before the database is built from this path.
  dir.write("list.txt", testing::md5_hex(program) + "\n");
  ::testing::internal::CaptureStdout();
  const VirusDB db(dir / "list.txt");
  ::testing::internal::GetCapturedStdout();
  const Detector detector(db);
  Caches caches(dir / "safe_cache.pkl");
  const std::string temp = dir / "tmp";
  dir.write("tmp/payload", program);
  dir.write("other/payload", program);
  // These variables hold until the test ends and point into the scratch directory, to keep the
  // quick scan off the machine's own folders. Nothing is written under home or win, so a finding
  // can only come from tmp.
  const testing::ScopedEnv tmp("TMP", temp.c_str());
  const testing::ScopedEnv temp_env("TEMP", temp.c_str());
  const testing::ScopedEnv tmpdir("TMPDIR", temp.c_str());
  const testing::ScopedEnv home("HOME", (dir / "home").c_str());
  const testing::ScopedEnv windir("WINDIR", (dir / "win").c_str());

  Scan quick(detector, caches);
  const std::vector<ThreatInfo> found = quick.quick();
  // The same program also lies in other, so a count of one shows that the quick scan stayed out of
  // that folder.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].md5, testing::md5_hex(program));
  Scan custom(detector, caches);
  EXPECT_EQ(custom.scan_path(dir / "other").size(), kContentCandidatesEverywhere ? 1u : 0u);
}

}  // namespace
}  // namespace ardyx
