// The Win32 platform layer, run under wine on the build machine and on Windows itself. The test
// program is also its own helper process: started with --helper it holds a mutex, echoes its
// arguments or just waits, so that the tests have a second process whose behaviour they know.
#include "platform/win32_text.h"
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/error_text.h"
#include "platform/append_file.h"
#include "platform/dir_list.h"
#include "platform/file_read.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/long_path.h"
#include "platform/md5.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/run_tool.h"
#include "platform/win_status.h"
#include "platform/windows_only.h"

namespace ardyx::platform {
namespace {

using namespace std::chrono_literals;
using ardyx::error_text;
using win32::Handle;
using win32::long_path;
using win32::narrow;
using win32::widen;

// Names that have broken paths before: Chinese (not in the ANSI code page), spaces, and the
// characters that Tcl and shells give a meaning to.
const char* const kOddNames[] = {"病毒样本.bin", "a b [c] $d {e}.txt", "报告 ${x} [1].json"};

bool exists(const std::string& path) {
  return ::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in `dir`, read through the wide API.
std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = ::FindFirstFileW(long_path(dir + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = narrow(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(find, &data));
  ::FindClose(find);
  return names;
}

// Removes `path` and everything in it, read-only files too, at any depth.
void remove_tree(const std::string& path) {
  for (const auto& name : list_dir(path)) {
    std::string full = path + "\\" + name;
    DWORD attributes = ::GetFileAttributesW(long_path(full).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      remove_tree(full);
    } else {
      ::SetFileAttributesW(long_path(full).c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(long_path(full).c_str());
    }
  }
  ::RemoveDirectoryW(long_path(path).c_str());
}

// A scratch directory under `parent` (the user's temporary directory by default), removed with
// everything in it.
class ScratchDir {
 public:
  // The process id keeps parallel runs apart and the counter keeps apart several directories of
  // one run, as in "ardyx-win-test-1234-2 目录 [x]". The suffix puts non-ASCII letters, a space and
  // brackets into each path a test builds here.
  explicit ScratchDir(std::string parent = temp_dir()) {
    static int counter = 0;
    path_ = join(parent, "ardyx-win-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(++counter) + " 目录 [x]");
    // CreateDirectoryW also fails when the name exists, so a directory left from elsewhere is not
    // taken over. As the throw leaves the constructor, the destructor does not run and remove_tree
    // does not touch that directory.
    if (!::CreateDirectoryW(widen(path_).c_str(), nullptr)) {
      throw std::runtime_error("cannot create " + path_);
    }
  }
  ~ScratchDir() { remove_tree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  // Goes through join, so `name` may hold several levels separated by backslashes, while a name
  // with a drive or a leading backslash would replace the scratch path.
  std::string operator/(const std::string& name) const { return join(path_, name); }

 private:
  std::string path_;
};

std::string self_exe() { return executable_path().value(); }

// A helper process (this program with --helper ...) whose standard output the test reads. It is
// killed when the object goes, unless it has ended.
class Helper {
 public:
  // Starts the helper with one pipe for both its output and its error stream. The constructor
  // returns as soon as the process exists, so a test reads the first line to learn that the helper
  // has reached its waiting state.
  explicit Helper(const std::vector<std::string>& args, std::string exe = self_exe()) {
    std::vector<std::string> argv = {exe, "--helper"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring line;
    // Arguments are put in quotes without any escaping, so they must hold no quote and must not
    // end in a backslash. Paths to programs, mode words and mutex names meet this; words that do
    // not are sent through run_tool instead.
    for (const auto& a : argv) line += L"\"" + widen(a) + L"\" ";
    // TRUE makes both ends of the pipe inheritable. The flag is taken off the read end again
    // below, so the helper receives just the end it writes to.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe");
    out_.reset(read_end);
    // This process's copy of the write end goes when the constructor returns. If it stayed open,
    // the pipe would not break when the helper ends, and read_line would sit out its whole timeout
    // instead of noticing the end.
    Handle write_owned(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION info{};
    // The command line is passed as line.data() because CreateProcessW may write into that buffer.
    // Handle inheritance has to be on here, or the pipe end named in `startup` would mean nothing
    // in the helper.
    if (!::CreateProcessW(widen(exe).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &info)) {
      throw std::runtime_error("cannot start " + exe);
    }
    // Keeping the process handle open lets tests wait for the helper and also reserves its id:
    // Windows does not give the id to a new process while the handle exists, even after the helper
    // has ended.
    process_.reset(info.hProcess);
    ::CloseHandle(info.hThread);
    pid_ = static_cast<ProcessId>(info.dwProcessId);
  }
  ~Helper() {
    // A wait of zero milliseconds just asks whether the process still runs. TerminateProcess
    // returns before the process is gone, hence the second wait: a program file cannot be deleted
    // while it runs, and a scratch directory may hold it.
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_.get(), 9);
      ::WaitForSingleObject(process_.get(), 5000);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  ProcessId pid() const { return pid_; }
  HANDLE handle() const { return process_.get(); }
  // Zero is WAIT_OBJECT_0, the process having ended. With `ms` 0 this asks about the present
  // moment without waiting.
  bool ended_within(DWORD ms) const { return ::WaitForSingleObject(process_.get(), ms) == 0; }

  // The next line of output, or no value when the helper ends its output or stays silent.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s) {
    // Serves lines from buffer_ first and goes to the pipe when no complete line is left there.
    // One read may bring several lines; the rest stay in buffer_ for later calls.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        // Makes "claimed\r\n" and "claimed\n" the same line, so the caller need not know whether
        // the writer used text mode.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      DWORD available = 0;
      // ReadFile on this pipe would block without a limit, so the pipe is asked first how much it
      // holds. The call fails once the writer is gone and the pipe is drained; a last piece
      // without a line feed then stays in buffer_ and is not returned.
      if (!::PeekNamedPipe(out_.get(), nullptr, 0, nullptr, &available, nullptr)) {
        return std::nullopt;
      }
      if (available == 0) {
        // The deadline is looked at when the pipe is empty, so output that has already arrived is
        // still taken after the time is up, even with a timeout of zero.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      char chunk[4096];
      DWORD got = 0;
      // Some bytes are known to be there, so this returns at once with at most 4096 of them. A
      // longer line is put together over several rounds.
      if (!::ReadFile(out_.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, got);
    }
  }

 private:
  Handle process_;
  Handle out_;
  ProcessId pid_ = 0;
  std::string buffer_;
};

// Sixteen bytes give 32 digits, plus the closing NUL. Each snprintf may write three characters,
// two digits and a NUL, and the next byte's digits overwrite that NUL: byte 1 starts at text + 2.
std::string hex(const Md5Digest& digest) {
  char text[33];
  for (size_t i = 0; i < digest.size(); ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

// ---------------------------------------------------------------------------------------------

TEST(WinFiles, OddNamesRoundTripAsUtf16AndBinary) {
  ScratchDir dir;
  // 0x1A ends a text-mode read and "\r\n" is rewritten there; both must come back as written.
  const std::string content("head\r\n\x1a\0tail\n", 13);
  for (const char* name : kOddNames) {
    SCOPED_TRACE(name);
    std::string path = dir / name;
    Error error;
    ASSERT_TRUE(write_file_atomic(path, content, &error)) << error_text(error);
    std::string back;
    ASSERT_TRUE(read_file(path, back, &error)) << error_text(error);
    EXPECT_EQ(back, content);
  }
  // The names on disk are the very names given: nothing else, no temporary left behind.
  auto names = list_dir(dir.path());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want(std::begin(kOddNames), std::end(kOddNames));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

TEST(WinFiles, ReplaceAndNeverReplace) {
  ScratchDir dir;
  std::string path = dir / "设置.json";
  Error error;
  ASSERT_TRUE(write_file_atomic(path, "old", &error)) << error_text(error);
  ASSERT_TRUE(write_file_atomic(path, "new", &error)) << error_text(error);
  EXPECT_FALSE(write_file_atomic(path, "other", &error, /*no_replace=*/true));
  EXPECT_FALSE(error.ok());
  std::string back;
  ASSERT_TRUE(read_file(path, back));
  EXPECT_EQ(back, "new");
  EXPECT_EQ(list_dir(dir.path()).size(), 1u);  // the refused temporary is gone

  EXPECT_FALSE(read_file(dir.path(), back, &error));
  EXPECT_EQ(error_text(error), "Is a directory");
  error.clear();
  EXPECT_FALSE(read_file(dir / "没有.txt", back, &error));
  EXPECT_FALSE(error.ok());
  // A directory that does not exist: the temporary cannot be made, nothing is written.
  EXPECT_FALSE(write_file_atomic(dir / "no such dir\\x.txt", "x", &error));
}

TEST(WinFiles, MoveNeverReplacesAndCrossesVolumes) {
  ScratchDir dir;
  Error error;
  DirHandle here = open_dir(dir.path(), &error);
  ASSERT_TRUE(here.valid()) << error_text(error);
  std::string a = dir / "样本 [1].bin";
  std::string b = dir / "隔离 {1}.bin";
  ASSERT_TRUE(write_file_atomic(a, "payload"));
  ASSERT_TRUE(write_file_atomic(b, "keep"));
  for (bool copy : {false, true}) {
    EXPECT_EQ(move_file(a, here, "隔离 {1}.bin", 0600, copy, &error), MoveResult::target_exists);
    std::string back;
    ASSERT_TRUE(read_file(b, back));
    EXPECT_EQ(back, "keep");
    ASSERT_TRUE(exists(a));
  }

  // A copy leaves no partial file, and a mode without write bits makes the file read-only.
  std::string back;
  EXPECT_EQ(move_file(a, here, "隔离 $2.bin", 0400, /*copy=*/true, &error), MoveResult::moved)
      << error_text(error);
  EXPECT_FALSE(exists(a));
  ASSERT_TRUE(read_file(dir / "隔离 $2.bin", back));
  EXPECT_EQ(back, "payload");
  EXPECT_FALSE(exists(dir / partial_copy_name("隔离 $2.bin")));
  EXPECT_EQ(file_status(dir / "隔离 $2.bin", false, &error)->mode & 0222, 0u);
  EXPECT_TRUE(remove_file(dir / "隔离 $2.bin", &error)) << error_text(error);
  EXPECT_FALSE(exists(dir / "隔离 $2.bin"));
  EXPECT_EQ(move_file(dir / "gone.bin", here, "x.bin", 0600, false, &error), MoveResult::failed);

  // Another volume: under wine, Z: maps the host's root while the temporary directory is on C:.
  std::string other_volume;
  for (const auto& root : drive_roots()) {
    if (root != temp_dir().substr(0, 3) && exists(root + "tmp")) other_volume = root + "tmp";
  }
  if (other_volume.empty()) GTEST_SKIP() << "no second volume with a tmp folder";
  ScratchDir remote(other_volume);
  DirHandle there = open_dir(remote.path(), &error);
  ASSERT_TRUE(there.valid()) << error_text(error);
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(write_file_atomic(a, big));
  EXPECT_EQ(move_file(a, there, "跨卷 [3].bin", 0600, false, &error), MoveResult::moved)
      << error_text(error);
  EXPECT_FALSE(exists(a));
  ASSERT_TRUE(read_file(remote / "跨卷 [3].bin", back));
  EXPECT_EQ(back, big);
  // Across volumes an existing target is refused as well, and the source stays.
  ASSERT_TRUE(write_file_atomic(a, "again"));
  EXPECT_EQ(move_file(a, there, "跨卷 [3].bin", 0600, false, &error), MoveResult::target_exists);
  EXPECT_TRUE(exists(a));
  ASSERT_TRUE(read_file(remote / "跨卷 [3].bin", back));
  EXPECT_EQ(back, big);
}

// Moves and deletes act on the entry only while it is the file that was checked: a file renamed
// over its name is refused and kept, whatever the move would have done.
TEST(WinFiles, MovesAndDeletesActOnTheCheckedFileOnly) {
  ScratchDir dir;
  Error error;
  DirHandle here = open_dir(dir.path(), &error);
  ASSERT_TRUE(here.valid()) << error_text(error);
  auto entry = [&](const std::string& name) {
    std::optional<EntryAt> at = resolve_entry(dir / name, &error);
    EXPECT_TRUE(at.has_value()) << error_text(error);
    return std::move(*at);
  };
  auto content = [&](const std::string& name) {
    std::string back;
    return read_file(dir / name, back) ? back : std::string("<absent>");
  };
  ASSERT_TRUE(write_file_atomic(dir / "样本 [1].exe", "judged"));
  const std::optional<FileId> judged = id_at(here, "样本 [1].exe");
  ASSERT_TRUE(judged.has_value());
  // The judged file moves aside and another takes its name.
  ASSERT_TRUE(::MoveFileExW(widen(dir / "样本 [1].exe").c_str(), widen(dir / "旧.exe").c_str(), 0));
  ASSERT_TRUE(write_file_atomic(dir / "样本 [1].exe", "other"));

  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "rename");
    EXPECT_EQ(move_file_at(entry("样本 [1].exe"), *judged, here, "隔离.bin", 0600, copy, &error),
              MoveResult::changed);
    EXPECT_EQ(error_text(error), "文件已被替换");
    EXPECT_EQ(content("隔离.bin"), "<absent>");
    EXPECT_FALSE(exists(dir / partial_copy_name("隔离.bin")));
  }
  EXPECT_EQ(remove_file_at(entry("样本 [1].exe"), *judged, &error), RemoveResult::changed);
  EXPECT_EQ(content("样本 [1].exe"), "other");

  // Under its new name it is still the judged file, and it moves.
  EXPECT_EQ(move_file_at(entry("旧.exe"), *judged, here, "隔离.bin", 0600, false, &error),
            MoveResult::moved)
      << error_text(error);
  EXPECT_EQ(content("隔离.bin"), "judged");
  EXPECT_EQ(content("旧.exe"), "<absent>");
  EXPECT_EQ(id_at(here, "隔离.bin"), judged);

  // A read-only source is removed through its handle after a copy, and so is a read-only file.
  for (const char* name : {"只读 a.bin", "只读 b.bin"}) {
    ASSERT_TRUE(write_file_atomic(dir / name, name));
    ASSERT_TRUE(set_mode(dir / name, 0444, &error)) << error_text(error);
  }
  const std::optional<FileId> a = id_at(here, "只读 a.bin");
  const std::optional<FileId> b = id_at(here, "只读 b.bin");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(move_file_at(entry("只读 a.bin"), *a, here, "隔离 2.bin", 0600, true, &error),
            MoveResult::moved)
      << error_text(error);
  EXPECT_EQ(content("只读 a.bin"), "<absent>");
  EXPECT_EQ(content("隔离 2.bin"), "只读 a.bin");
  EXPECT_EQ(remove_file_at(entry("只读 b.bin"), *b, &error), RemoveResult::removed)
      << error_text(error);
  EXPECT_EQ(content("只读 b.bin"), "<absent>");

  // Nothing at the path: no entry and no reason; an entry that went meanwhile is absent.
  error = Error(ErrorCode::kOther);
  EXPECT_FALSE(resolve_entry(dir / "没有.exe", &error).has_value());
  EXPECT_EQ(error.code(), ErrorCode::kAbsent);
  EntryAt gone = entry("样本 [1].exe");
  ASSERT_TRUE(::DeleteFileW(widen(dir / "样本 [1].exe").c_str()));
  EXPECT_EQ(remove_file_at(gone, *judged, &error), RemoveResult::absent);
}

TEST(WinFiles, ListingStatusAndScanReads) {
  ScratchDir dir;
  for (const char* name : kOddNames) ASSERT_TRUE(write_file_atomic(dir / name, name));
  ASSERT_TRUE(::CreateDirectoryW(widen(dir / "子目录 [d]").c_str(), nullptr));

  DirReader reader(dir.path());
  ASSERT_TRUE(reader.is_open());
  std::vector<DirEntry> entries;
  ASSERT_TRUE(reader.read_all(entries));
  ASSERT_EQ(entries.size(), std::size(kOddNames) + 1);
  for (const auto& entry : entries) {
    const bool is_dir = entry.name == "子目录 [d]";
    EXPECT_EQ(entry.type, is_dir ? EntryType::kDirectory : EntryType::kRegular) << entry.name;
    FileError why = FileError::kOther;
    auto st = reader.status(entry.name, false, &why);
    ASSERT_TRUE(st) << entry.name;
    EXPECT_EQ(why, FileError::kNone);
    // The same file answers with the same volume and index through its full path.
    auto again = file_status(dir / entry.name, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->device, st->device);
    EXPECT_EQ(again->ino, st->ino);
    if (!is_dir) {
      EXPECT_EQ(st->size, entry.name.size());
    }
  }
  FileError why = FileError::kNone;
  EXPECT_FALSE(file_status(dir / "没有.bin", false, &why));
  EXPECT_EQ(why, FileError::kNotFound);
  EXPECT_FALSE(DirReader(dir / "没有").is_open());

  // Binary reads of the whole file; a directory is refused as not regular.
  std::string bytes = std::string("a\x1a\r\nb", 5) + std::string(70000, 'x');
  ASSERT_TRUE(write_file_atomic(dir / "二进制.bin", bytes));
  ScanReader scan(dir / "二进制.bin", false);
  ASSERT_TRUE(scan.is_open());
  EXPECT_EQ(scan.size(), bytes.size());
  std::string got(bytes.size() + 10, '\0');
  EXPECT_EQ(scan.read_full(reinterpret_cast<unsigned char*>(got.data()), got.size()),
            static_cast<std::ptrdiff_t>(bytes.size()));
  EXPECT_EQ(got.substr(0, bytes.size()), bytes);
  ScanReader not_file(dir / "子目录 [d]", false);
  EXPECT_FALSE(not_file.is_open());
  EXPECT_EQ(not_file.error(), FileError::kNotRegular);
  EXPECT_EQ(ScanReader(dir / "没有.bin", false).error(), FileError::kNotFound);

  // The real path names the same file in its full form.
  Error error;
  auto real = real_path(dir.path() + "\\.\\子目录 [d]\\..\\二进制.bin", &error);
  ASSERT_TRUE(real) << error_text(error);
  EXPECT_EQ(file_status(*real, true)->ino, file_status(dir / "二进制.bin", true)->ino);
  EXPECT_EQ(real->find("\\\\?\\"), std::string::npos);
}

// A folder chain below `base` whose file path passes 300 characters, in folders of Chinese names
// with spaces (each well under the 255 a name may have).
std::string deep_dir(const std::string& base) {
  std::string dir = base;
  for (int i = 0; dir.size() < 300; ++i) {
    dir = join(dir, "第" + std::to_string(i) + "层 a folder name of some length [x]");
  }
  return dir;
}

// Past MAX_PATH every call of the layer still reaches the file: wine takes such paths in the
// ordinary form too, so this shows the calls and their answers at that length, while the unit
// tests of the long form show what Windows itself is given.
TEST(WinFiles, PathsPastTheOrdinaryLimit) {
  ScratchDir scratch;
  const std::string dir = deep_dir(scratch.path());
  ASSERT_EQ(error_text(ensure_private_dir(dir)), "");  // its parents made on the way
  const std::string file = join(dir, "样本 [1].exe");
  ASSERT_GT(file.size(), 300u);
  Error error;
  ASSERT_TRUE(write_file_atomic(file, std::string("MZ\x1a\r\n", 5), &error)) << error_text(error);
  std::string back;
  ASSERT_TRUE(read_file(file, back, &error)) << error_text(error);
  EXPECT_EQ(back, std::string("MZ\x1a\r\n", 5));
  std::optional<FileStatus> st = file_status(file, false, &error);
  ASSERT_TRUE(st) << error_text(error);
  EXPECT_EQ(st->type, EntryType::kRegular);
  EXPECT_EQ(st->size, 5u);

  // The listing, the entries' status and the scan's own open (closed again: an open file is
  // removed only at its last close).
  {
    DirReader reader(dir);
    ASSERT_TRUE(reader.is_open());
    std::vector<DirEntry> entries;
    ASSERT_TRUE(reader.read_all(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "样本 [1].exe");
    EXPECT_EQ(reader.status(entries[0].name, false)->ino, st->ino);
    ScanReader scan(file, false);
    ASSERT_TRUE(scan.is_open()) << static_cast<int>(scan.error());
    EXPECT_EQ(scan.identity().inode, st->ino);
  }

  // The system's answer comes back in the ordinary form, with "." and ".." gone.
  const std::string roundabout = dir + "\\.\\..\\" + base_name(dir) + "/样本 [1].exe";
  std::optional<std::string> real = real_path(roundabout, &error);
  ASSERT_TRUE(real) << error_text(error);
  EXPECT_EQ(*real, real_path(file).value());
  EXPECT_EQ(file_status(*real, false)->ino, st->ino);
  EXPECT_FALSE(real->starts_with("\\\\?\\"));

  // Appends, moves by handle, aside and back, removal.
  {
    std::optional<AppendFile> log = AppendFile::open(join(dir, "日志.txt"), true, &error);
    ASSERT_TRUE(log) << error_text(error);
    EXPECT_TRUE(log->append("一行\n", &error)) << error_text(error);
  }
  std::optional<EntryAt> entry = resolve_entry(file, &error);
  ASSERT_TRUE(entry) << error_text(error);
  DirHandle here = open_dir(dir, &error);
  ASSERT_TRUE(here.valid()) << error_text(error);
  EXPECT_EQ(move_file_at(*entry, FileId{st->device, st->ino}, here, "移走.bin", 0400, true, &error),
            MoveResult::moved)
      << error_text(error);
  EXPECT_FALSE(exists(file));
  const std::optional<FileId> copied = id_at(here, "移走.bin");
  ASSERT_TRUE(copied);
  std::optional<std::string> aside = keep_aside(join(dir, "移走.bin"), "old", &error);
  ASSERT_TRUE(aside) << error_text(error);
  EXPECT_TRUE(rename_replacing(*aside, file, &error)) << error_text(error);
  EXPECT_EQ(id_at(here, "样本 [1].exe"), copied);
  EXPECT_TRUE(remove_file(file, &error)) << error_text(error);  // read-only since the move
  EXPECT_FALSE(exists(file));
  ASSERT_TRUE(read_file(join(dir, "日志.txt"), back, &error)) << error_text(error);
  EXPECT_EQ(back, "一行\n");
  DirHandle made = open_restore_dir(join(dir, "还原 [r]"), &error);
  EXPECT_TRUE(made.valid()) << error_text(error);
}

// A relative path is given as it is while it is short and made absolute once it is too long for
// that; the folder a listing appends names to is always absolute.
TEST(WinFiles, RelativePathsInTheLongForm) {
  ScratchDir scratch;
  const std::string dir = deep_dir(scratch.path());
  ASSERT_EQ(error_text(ensure_private_dir(dir)), "");
  wchar_t old_dir[MAX_PATH * 4];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH * 4, old_dir), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(widen(scratch.path()).c_str()));
  const std::string relative = dir.substr(scratch.path().size() + 1);
  ASSERT_GT(relative.size(), 260u);
  const std::wstring expected = widen(long_path_form(dir).value());
  EXPECT_EQ(long_path(relative), expected);
  EXPECT_EQ(long_path(".\\" + relative + "\\x\\.."), expected);
  EXPECT_EQ(long_path("short\\name.txt"), L"short\\name.txt");
  EXPECT_EQ(win32::absolute_long_path("short"),
            widen(long_path_form(join(scratch.path(), "short")).value()));
  EXPECT_EQ(long_path(""), L"");
  Error error;
  EXPECT_TRUE(write_file_atomic(join(relative, "相对.txt"), "rel", &error)) << error_text(error);
  EXPECT_TRUE(exists(join(dir, "相对.txt")));
  ::SetCurrentDirectoryW(old_dir);
}

// The identity that the rescan index keys a digest on: one per file, the same for the same file,
// and a new one once the content is written.
TEST(WinFiles, ScanReaderIdentityNamesTheFileAndMovesWithItsContent) {
  ScratchDir dir;
  ASSERT_TRUE(write_file_atomic(dir / "甲.bin", "same size 1"));
  ASSERT_TRUE(write_file_atomic(dir / "乙.bin", "same size 2"));
  // The reader is a temporary, closed at the end of the statement. The exclusive open further down
  // would fail if a reader still held the file.
  const FileIdentity a = ScanReader(dir / "甲.bin", false).identity();
  const FileIdentity b = ScanReader(dir / "乙.bin", false).identity();
  EXPECT_NE(a, b);
  // Both contents are 11 bytes long, so the size cannot be what tells the two identities apart.
  EXPECT_EQ(a.size, 11u);
  EXPECT_EQ(a.device, file_status(dir / "甲.bin", true)->device);
  EXPECT_EQ(a.inode, file_status(dir / "甲.bin", true)->ino);
  // Times since 1970: written within the last hour.
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  // Windows counts file times from 1601. A missing conversion to 1970 would be off by more than
  // three centuries, far outside the hour allowed here.
  EXPECT_LT(std::abs(now_ns - a.mtime_ns), 3600LL * 1000000000LL) << a.mtime_ns;
  EXPECT_EQ(ScanReader(dir / "甲.bin", false).identity(), a);

  // Written in place, same size, with a later write time: no longer the same content.
  Handle h(::CreateFileW(widen(dir / "甲.bin").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h);
  DWORD written = 0;
  // Again 11 bytes, so the size gives no hint of the change and the write time has to.
  ASSERT_TRUE(::WriteFile(h.get(), "other bytes", 11, &written, nullptr));
  FILETIME later{};
  ::GetSystemTimeAsFileTime(&later);
  // A FILETIME counts steps of 100 nanoseconds in two 32-bit halves; joining them lets the
  // addition carry. 20000000 steps are two seconds, enough to differ from the first write even if
  // both fell on the same clock tick.
  ULARGE_INTEGER t{{later.dwLowDateTime, later.dwHighDateTime}};
  t.QuadPart += 20000000;  // two seconds on
  later = {t.LowPart, t.HighPart};
  ASSERT_TRUE(::SetFileTime(h.get(), nullptr, nullptr, &later));
  // The handle was opened with share mode 0, so it has to be closed before ScanReader can open the
  // file.
  h.reset();
  const FileIdentity changed = ScanReader(dir / "甲.bin", false).identity();
  // Writing in place leaves the file index as it was; the identities differ through the time
  // alone.
  EXPECT_EQ(changed.inode, a.inode);
  EXPECT_NE(changed, a);
}

TEST(WinFiles, RestoreDirIsCreatedAndRefusesRelativePaths) {
  ScratchDir dir;
  Error error;
  DirHandle made = open_restore_dir(dir / "新 [a]\\b {c}", &error);
  ASSERT_TRUE(made.valid()) << error_text(error);
  EXPECT_EQ(file_status(dir / "新 [a]\\b {c}", false)->type, EntryType::kDirectory);
  ASSERT_TRUE(write_file_atomic(dir / "x.bin", "x"));
  EXPECT_EQ(move_file(dir / "x.bin", made, "还原.bin", 0644, false, &error), MoveResult::moved);
  EXPECT_TRUE(exists_at(made, "还原.bin"));
  EXPECT_TRUE(remove_at(made, "还原.bin", &error));
  EXPECT_FALSE(exists_at(made, "还原.bin"));
  for (const char* bad : {"relative\\dir", "\\no-drive", "C:no-slash"}) {
    EXPECT_FALSE(open_restore_dir(bad, &error).valid()) << bad;
  }
  EXPECT_FALSE(open_restore_dir(dir / "a\\..\\b", &error).valid());
  // A file in the way is not a directory to restore into.
  ASSERT_TRUE(write_file_atomic(dir / "x.bin", "x"));
  EXPECT_FALSE(open_restore_dir(dir / "x.bin", &error).valid());
}

TEST(WinPaths, JoinUsesBackslashesAndKeepsAbsoluteNames) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  // A backslash is added unless the directory already ends in a separator of either kind. A name
  // with a drive or a leading backslash replaces the directory, an empty directory adds nothing,
  // and an empty name leaves a trailing backslash.
  const Case cases[] = {
      {"C:\\Windows", "System32", "C:\\Windows\\System32"},
      {"C:\\Windows\\", "System32", "C:\\Windows\\System32"},
      {"C:\\", "病毒 [x]", "C:\\病毒 [x]"},
      {"C:/mixed/", "name", "C:/mixed/name"},
      {"C:\\dir", "D:\\abs", "D:\\abs"},
      {"C:\\dir", "d:relative-to-drive", "d:relative-to-drive"},
      {"C:\\dir", "\\\\server\\share", "\\\\server\\share"},
      {"C:\\dir", "\\rooted", "\\rooted"},
      {"", "name", "name"},
      {"relative", "", "relative\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.dir, c.name), c.joined) << c.dir << " + " << c.name;
  }
}

TEST(WinPaths, TempDirExecutableAndEnvironment) {
  std::string temp = temp_dir();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), '\\');
  DWORD attributes = ::GetFileAttributesW(widen(temp).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

  std::string exe = self_exe();
  // Splitting the program's path into directory and file name and joining them again must give
  // back the very same string.
  EXPECT_EQ(join(executable_dir().value(), std::string(file_name(exe))), exe);

  ::SetEnvironmentVariableW(L"ARDYX_TEST_值", L"病毒 [x] $y");
  EXPECT_EQ(env("ARDYX_TEST_值"), "病毒 [x] $y");
  ::SetEnvironmentVariableW(L"ARDYX_TEST_值", L"");
  // An empty variable and a missing one must stay distinct. GetEnvironmentVariableW returns 0 for
  // both, and just the last error tells them apart.
  EXPECT_EQ(env("ARDYX_TEST_值"), "");
  ::SetEnvironmentVariableW(L"ARDYX_TEST_值", nullptr);
  EXPECT_EQ(env("ARDYX_TEST_值"), std::nullopt);
}

TEST(WinPaths, PrivateDirIsCreatedWithParentsAndChecked) {
  ScratchDir dir;
  std::string nested = dir / "隔离区 [q]\\子 {d}";
  EXPECT_EQ(error_text(ensure_private_dir(nested)), "");
  EXPECT_TRUE(exists(nested));
  EXPECT_EQ(error_text(ensure_private_dir(nested)), "");  // an existing one is accepted
  std::string file = dir / "file";
  ASSERT_TRUE(write_file_atomic(file, "x"));
  EXPECT_EQ(error_text(ensure_private_dir(file)), "不是目录");
}

TEST(WinPaths, DrivesInOrderAndKnownFolders) {
  auto roots = drive_roots();
  ASSERT_FALSE(roots.empty());
  for (size_t i = 0; i < roots.size(); ++i) {
    ASSERT_EQ(roots[i].size(), 3u) << roots[i];
    EXPECT_EQ(roots[i].substr(1), ":\\");
    if (i > 0) {
      // Strictly less, so the list is sorted and holds no drive twice.
      EXPECT_LT(roots[i - 1], roots[i]);
    }
  }
  DWORD mask = ::GetLogicalDrives();
  // Bit 0 of the mask stands for A:, bit 1 for B: and so on; for "C:\\" the test is mask & 4.
  for (const auto& root : roots) EXPECT_TRUE(mask & (1u << (root[0] - 'A'))) << root;

  for (auto folder : {KnownFolder::kDownloads, KnownFolder::kDesktop}) {
    auto path = known_folder(folder);
    ASSERT_TRUE(path);
    EXPECT_GE(path->size(), 3u);
    EXPECT_EQ(path->substr(1, 2), ":\\") << *path;
  }
}

TEST(WinMd5, KnownDigestsInOneCallAndInPieces) {
  EXPECT_EQ(hex(md5_of("").value()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(md5_of("abc").value()), "900150983cd24fb0d6963f7d28e17f72");
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
  Md5 pieces;
  // MD5 works in blocks of 64 bytes, and 4099 is 64 * 64 + 3, so each piece starts three bytes
  // further into a block than the one before. The mebibyte takes 255 full pieces and a last one of
  // 3331 bytes, hence the std::min.
  for (size_t at = 0; at < data.size(); at += 4099) {
    ASSERT_TRUE(pieces.update(data.data() + at, std::min<size_t>(4099, data.size() - at)));
  }
  auto whole = md5_of(data);
  ASSERT_TRUE(whole);
  EXPECT_EQ(pieces.finish(), whole);
  EXPECT_FALSE(pieces.update("x", 1));  // finished once
}

TEST(WinInstanceLock, NamedMutexIsOneHolderAtATimeAcrossProcesses) {
  std::string name =
      "Global\\ArdyxTest_" + std::to_string(::GetCurrentProcessId()) + "_SingleInstance";
  {
    Helper holder({"hold", name});
    // Waiting for this line orders the two processes: without it, the claim below could come
    // before the helper's own.
    ASSERT_EQ(holder.read_line(), "claimed");
    EXPECT_EQ(InstanceLock::claim(name).state(), InstanceLock::State::kHeld);
    ::TerminateProcess(holder.handle(), 9);  // however the holder ends, the name is freed
    // Termination is not immediate, so the next claim has to wait until the process is really
    // gone.
    ASSERT_TRUE(holder.ended_within(5000));
  }
  auto mine = InstanceLock::claim(name);
  EXPECT_EQ(mine.state(), InstanceLock::State::kClaimed);
  // Windows lets a thread that owns a mutex take it again, so a second claim from the same process
  // is the case where a simple wait would wrongly succeed. It must report kHeld.
  EXPECT_EQ(InstanceLock::claim(name).state(), InstanceLock::State::kHeld);
  {
    Helper second({"hold", name});
    EXPECT_EQ(second.read_line(), "held");
  }
  InstanceLock moved = std::move(mine);
  EXPECT_TRUE(moved.claimed());
  // Assigning an empty lock gives up the claim. The claim on the next line shows that nothing was
  // left behind in `mine` by the move, since otherwise the name would still be held.
  moved = InstanceLock();
  EXPECT_EQ(InstanceLock::claim(name).state(), InstanceLock::State::kClaimed);
  EXPECT_EQ(InstanceLock::claim("").state(), InstanceLock::State::kFailed);
  // Windows limits the name of such an object to MAX_PATH, 260 characters.
  EXPECT_EQ(InstanceLock::claim(std::string(300, 'x')).state(), InstanceLock::State::kFailed);
}

TEST(WinProcess, ToolhelpListsTheHelperWithItsPath) {
  Helper helper({"wait"});
  ASSERT_EQ(helper.read_line(), "waiting");
  auto list = list_processes();
  ASSERT_TRUE(list);
  bool found_self = false;
  bool found_helper = false;
  for (const auto& p : *list) {
    // Other processes are passed over: they may belong to other users or end during the listing,
    // so nothing firm can be said of them.
    if (p.pid == current_pid() || p.pid == helper.pid()) {
      EXPECT_EQ(p.status, ProcessInfo::Status::kOk) << p.error;
      EXPECT_EQ(p.exe, self_exe());
      EXPECT_EQ(p.name, std::string(file_name(self_exe())));
      EXPECT_TRUE(p.same_user);
      (p.pid == current_pid() ? found_self : found_helper) = true;
    }
  }
  EXPECT_TRUE(found_self);
  EXPECT_TRUE(found_helper);
  EXPECT_EQ(read_process(helper.pid()).status, ProcessInfo::Status::kOk);
  EXPECT_TRUE(process_enumeration_available());
  // The switch outlives this test, so it has to be set back for the tests that follow. The check
  // in between is an EXPECT, which does not leave the function when it fails.
  set_process_enumeration_disabled_for_testing(true);
  EXPECT_FALSE(process_enumeration_available());
  set_process_enumeration_disabled_for_testing(false);
}

TEST(WinProcess, KillEndsTheProcessAndTellsVanishedApart) {
  Helper helper({"wait"});
  ASSERT_EQ(helper.read_line(), "waiting");
  EXPECT_EQ(kill_process(helper.pid(), 3s), KillOutcome::kKilled);
  // A wait of zero: kill_process may report kKilled once the process has ended, not merely once it
  // was told to.
  EXPECT_TRUE(helper.ended_within(0));
  // The helper's object is still held open here, so its id stays reserved: it has ended.
  EXPECT_EQ(kill_process(helper.pid(), 3s), KillOutcome::kVanished);
  EXPECT_EQ(read_process(helper.pid()).status, ProcessInfo::Status::kVanished);
  // Id 0 is the system's idle process, which cannot be ended. That is a failure, not a process
  // that has vanished.
  EXPECT_EQ(kill_process(0, 3s), KillOutcome::kFailed);

  // A process of our own user is ended by the owner-checked kill too.
  Helper own({"wait"});
  ASSERT_EQ(own.read_line(), "waiting");
  EXPECT_EQ(kill_own_process(own.pid(), 3s), KillOutcome::kKilled);
  EXPECT_TRUE(own.ended_within(0));
  EXPECT_EQ(kill_own_process(own.pid(), 3s), KillOutcome::kVanished);
}

TEST(WinProcessTool, ParsesTasklistCsv) {
  // Five of these rows count. The empty line, the id "12x" and the INFO line are dropped. A comma
  // inside quotes does not split a field, a doubled quote stands for one, and the last row is
  // taken although no line end follows it.
  const std::string output =
      "\r\n"
      "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
      "\"explorer.exe\",\"1234\",\"Console\",\"1\",\"12,345 K\"\r\n"
      "\"My App (x86).exe\",\"56\",\"Console\",\"1\",\"1,024 K\"\r\n"
      "\"quo\"\"te.exe\",\"78\",\"Console\",\"1\",\"1 K\"\r\n"
      "\"bad.exe\",\"12x\",\"Console\",\"1\",\"1 K\"\r\n"
      "INFO: No tasks are running which match the specified criteria.\r\n"
      "\"norvek_antivirus.exe\",\"4321\",\"Console\",\"1\",\"9,999 K\"";
  auto list = parse_process_list_tool_output(output);
  std::vector<std::pair<ProcessId, std::string>> got;
  for (const auto& p : list) got.emplace_back(p.pid, p.name);
  std::vector<std::pair<ProcessId, std::string>> want = {
      {0, "System Idle Process"}, {1234, "explorer.exe"},         {56, "My App (x86).exe"},
      {78, "quo\"te.exe"},        {4321, "norvek_antivirus.exe"},
  };
  EXPECT_EQ(got, want);

  // In the OEM code page (936 on a Chinese system) as well as in UTF-8.
  std::string gbk = "\"\xb2\xa1\xb6\xbe.exe\",\"9\",\"Console\",\"1\",\"1 K\"\r\n";  // 病毒.exe
  // The bytes spell the name in code page 936 alone, so elsewhere they would be decoded to
  // something else and the check is left out.
  if (::GetOEMCP() == 936) {
    auto oem = parse_process_list_tool_output(gbk);
    ASSERT_EQ(oem.size(), 1u);
    EXPECT_EQ(oem[0].name, "病毒.exe");
  }
  auto utf8 = parse_process_list_tool_output("\"病毒.exe\",\"9\",\"Console\",\"1\",\"1 K\"");
  ASSERT_EQ(utf8.size(), 1u);
  EXPECT_EQ(utf8[0].name, "病毒.exe");
}

TEST(WinProcessTool, TasklistShowsAndTaskkillEndsByNameButNotUs) {
  // The victim is a copy under a name of its own, so ending processes by name does not reach other
  // copies of this program. `helper` is declared after `dir` and goes first, which ends the
  // program before its file is deleted.
  ScratchDir dir;
  std::string victim = dir / "ardyx_victim_tool.exe";
  ASSERT_TRUE(::CopyFileW(widen(self_exe()).c_str(), widen(victim).c_str(), TRUE));
  Helper helper({"wait"}, victim);
  ASSERT_EQ(helper.read_line(), "waiting");

  ToolRun listing = run_tool(process_list_tool_command(), 30s);
  ASSERT_EQ(listing.outcome, ToolRun::Outcome::kFinished) << listing.error;
  // wine 8's tasklist is a stub that lists nothing; Windows' own lists every process.
  if (listing.output.empty()) GTEST_SKIP() << "tasklist lists no process here";
  bool listed = false;
  for (const auto& p : parse_process_list_tool_output(listing.output)) {
    listed |= p.pid == helper.pid() && p.name == "ardyx_victim_tool.exe";
  }
  EXPECT_TRUE(listed) << listing.output;

  // The name is given in capitals while the file is in small letters: image names are matched
  // without regard to case.
  EXPECT_EQ(kill_by_name_with_tools("ARDYX_VICTIM_TOOL.EXE", current_pid()), "");
  EXPECT_TRUE(helper.ended_within(10000));
  // Our own image name with our own id spared: this process lives on to see it.
  EXPECT_EQ(kill_by_name_with_tools(std::string(file_name(self_exe())), current_pid()), "");
}

// The reasons a user reads for the common failures, and the system's own text for the rest.
TEST(WinFailureReason, CommonFailuresReadInChineseOthersInTheSystemsWords) {
  const std::pair<DWORD, const char*> cases[] = {
      {ERROR_SHARING_VIOLATION, "文件正被其他程序使用"},
      {ERROR_LOCK_VIOLATION, "文件正被其他程序使用"},
      {ERROR_ACCESS_DENIED, "拒绝访问"},
      {ERROR_FILE_NOT_FOUND, "找不到文件"},
      {ERROR_PATH_NOT_FOUND, "找不到路径"},
      {ERROR_FILENAME_EXCED_RANGE, "路径太长"},
      {ERROR_DISK_FULL, "磁盘空间不足"},
      {ERROR_HANDLE_DISK_FULL, "磁盘空间不足"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(error_text(Error::from_win32(code)), text) << code;
  }
  EXPECT_EQ(error_text(Error::from_win32(ERROR_INVALID_FUNCTION)),
            win32::error_text(ERROR_INVALID_FUNCTION));
}

// A file another program holds open without sharing: the store's calls fail with that reason.
TEST(WinFailureReason, AFileHeldByAnotherProgramSaysSo) {
  ScratchDir dir;
  const std::string path = dir / "锁定.bin";
  ASSERT_TRUE(write_file_atomic(path, "x"));
  Handle held(::CreateFileW(widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(held);
  Error error;
  std::string data;
  EXPECT_FALSE(read_file(path, data, &error));
  EXPECT_EQ(error_text(error), "文件正被其他程序使用");
  error.clear();
  EXPECT_FALSE(remove_file(path, &error));
  EXPECT_EQ(error_text(error), "文件正被其他程序使用");
}

// The listing tool is the system directory's: a "tasklist.exe" planted in the working folder
// (a copy of this program, which leaves a mark when started under that name) is never run.
TEST(WinRunTool, ToolsComeFromTheSystemDirectoryNotTheWorkingFolder) {
  ScratchDir dir;
  ASSERT_TRUE(::CopyFileW(widen(self_exe()).c_str(), widen(dir / "tasklist.exe").c_str(), TRUE));
  wchar_t old_cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, old_cwd), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(widen(dir.path()).c_str()));
  ToolRun listing = run_tool(process_list_tool_command(), 30s);
  ::SetCurrentDirectoryW(old_cwd);
  EXPECT_EQ(listing.outcome, ToolRun::Outcome::kFinished) << listing.error;
  EXPECT_EQ(::GetFileAttributesW(widen(dir / "planted-ran").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WinRunTool, ArgumentsArriveAsGivenAndStatusIsKept) {
  // The words cover the quoting rules of a Windows command line, where backslashes count double
  // just before a quote. The word tail\\" holds two backslashes and a quote, and must be sent with
  // five backslashes before the quote to arrive unchanged.
  const std::vector<std::string> words = {
      "plain", "two words", "", "quote\"in", "back\\slash\\", "tail\\\\\"", "病毒 [x] $y {z}",
  };
  std::vector<std::string> argv = {self_exe(), "--helper", "echo"};
  argv.insert(argv.end(), words.begin(), words.end());
  ToolRun run = run_tool(argv, 30s);
  ASSERT_EQ(run.outcome, ToolRun::Outcome::kFinished) << run.error;
  EXPECT_EQ(run.exit_status, 7);
  std::string want;
  // The brackets make the empty word visible as "[]" and show spaces at the edges of a word.
  for (const auto& w : words) want += "[" + w + "]\n";
  EXPECT_EQ(run.output, want);
}

TEST(WinRunTool, TimeOutAndFailureToStart) {
  auto start = std::chrono::steady_clock::now();
  ToolRun slow = run_tool({self_exe(), "--helper", "wait"}, 3s);
  EXPECT_EQ(slow.outcome, ToolRun::Outcome::kTimedOut);
  // The helper would wait for a minute, so ending well below that proves that the time limit cut
  // it off and that run_tool did not wait for its natural end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // What the tool printed before it was stopped is kept.
  EXPECT_EQ(slow.output, "waiting\n");

  ToolRun missing = run_tool({"ardyx-no-such-tool-病毒"}, std::nullopt);
  EXPECT_EQ(missing.outcome, ToolRun::Outcome::kFailedToStart);
  EXPECT_FALSE(missing.error.empty());
  EXPECT_EQ(run_tool({}, std::nullopt).outcome, ToolRun::Outcome::kFailedToStart);
}

// The helper side: "hold NAME" claims the name and waits, "wait" waits, "echo WORDS..." prints
// each word (as the wide command line gives it) in brackets and exits with 7.
int helper_main() {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n" as written, not "\r\n"
  int argc = 0;
  // The arguments of main() come in the ANSI code page, which may lack the Chinese characters; the
  // wide command line has them unharmed.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::string> args;
  // Index 0 is the program and index 1 is --helper, so the mode word becomes args[0].
  for (int i = 2; i < argc; ++i) args.push_back(narrow(argv[i]));
  ::LocalFree(argv);
  // Output to a pipe is held back in the stdio buffer. Without the flush, a test would wait for
  // "waiting" until the helper ends.
  auto say = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  if (args.size() == 2 && args[0] == "hold") {
    // The lock lives until this block is left, so the name stays claimed during the sleep. A claim
    // that failed for another reason is also printed as "held".
    auto lock = InstanceLock::claim(args[1]);
    say(lock.claimed() ? "claimed\n" : "held\n");
    if (!lock.claimed()) return 0;
    ::Sleep(60000);
    return 0;
  }
  if (args.size() == 1 && args[0] == "wait") {
    say("waiting\n");
    ::Sleep(60000);
    return 0;
  }
  if (!args.empty() && args[0] == "echo") {
    for (size_t i = 1; i < args.size(); ++i) say("[" + args[i] + "]\n");
    return 7;
  }
  // A mode that is not known gives a status of its own, distinct from the 7 of "echo" and the 0 of
  // the others.
  return 2;
}

}  // namespace
}  // namespace ardyx::platform

int main(int argc, char** argv) {
  // Started as a planted system tool: it leaves a mark in the working folder and ends.
  const std::string image(ardyx::platform::file_name(argv[0]));
  if (_stricmp(image.c_str(), "tasklist.exe") == 0 || _stricmp(image.c_str(), "tasklist") == 0) {
    std::FILE* mark = std::fopen("planted-ran", "w");
    if (mark) std::fclose(mark);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--helper") == 0) return ardyx::platform::helper_main();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
