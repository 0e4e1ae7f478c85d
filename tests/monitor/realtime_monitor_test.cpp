#include "monitor/realtime_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/test_process.h"
#include "support/md5.h"
#include "support/temp_dir.h"

namespace ardyx {
namespace {

using ardyx::testing::Child;
using ardyx::testing::copy_program;
using ardyx::testing::read_whole;
using ardyx::testing::ScopedEnv;
using ardyx::testing::StdoutCapture;
using ardyx::testing::TempDir;
using namespace std::chrono_literals;

constexpr const char* kSleep = "/bin/sleep";

using ardyx::testing::md5_hex;

std::string suspicious(const std::string& name, const std::string& path) {
  return "[Monitor] 发现可疑进程: " + name + " (路径: " + path + ")\n";
}
std::string confirmed(const std::string& path) { return "[Monitor] 威胁进程确认: " + path + "\n"; }

// An engine in a scratch directory whose signature list holds the digest of the program that
// the test's processes run, so that every eligible copy of it is a confirmed threat.
// WINDIR and SystemRoot point into the scratch directory (the monitor's system directories),
// ProgramFiles too (one of the engine's system directories).
class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest()
      : tmpdir_("TMPDIR", dir_.path().c_str()),
        windir_("WINDIR", (dir_ / "Windows").c_str()),
        system_root_("SystemRoot", (dir_ / "Windows").c_str()),
        program_files_("ProgramFiles", (dir_ / "Program Files").c_str()) {
    std::string list = dir_.write("virus_db.txt", md5_hex(read_whole(kSleep)) + "\n");
    ::testing::internal::CaptureStdout();
    db_ = std::make_unique<VirusDB>(list);
    ::testing::internal::GetCapturedStdout();
    engine_ = std::make_unique<ScanEngine>(*db_, dir_ / "safe_cache.pkl");
  }

  // Starts a copy of the sleeping program at `relative` under the scratch directory.
  std::string run(const std::string& relative) {
    std::string path = copy_program(kSleep, dir_ / relative);
    children_.push_back(std::make_unique<Child>(std::vector<std::string>{path, "120"}));
    return path;
  }

  // One check, its standard output.
  std::string check(RealtimeMonitor& monitor) {
    StdoutCapture capture(dir_ / "stdout.txt");
    monitor._check_processes();
    return capture.text();
  }

  TempDir dir_;
  ScopedEnv tmpdir_;
  ScopedEnv windir_;
  ScopedEnv system_root_;
  ScopedEnv program_files_;
  std::unique_ptr<VirusDB> db_;
  std::unique_ptr<ScanEngine> engine_;
  std::vector<std::unique_ptr<Child>> children_;
};

TEST_F(MonitorTest, EnumerationReportsSuspiciousProcessesAndConfirmsThreats) {
  std::string upper = run("tools/NC.EXE");
  std::string lower = run("other/nc.exe");
  std::string mimikatz = run("tools/mimikatz");  // no extension: judged by its first bytes
  std::string avp = run("tools/avp.exe");
  std::string in_system = run("Windows/System32/ncat.exe");
  std::string windows_tools = run("WindowsTools/netcat.exe");  // plain prefix of WINDIR
  std::string program_files = run("Program Files/Tool/psexec.exe");
  std::string deleted = run("gone/winexe.exe");
  std::filesystem::remove(deleted);

  RealtimeMonitor monitor(*engine_, true);
  std::string out = check(monitor);

  EXPECT_NE(out.find(suspicious("NC.EXE", upper) + confirmed(upper)), std::string::npos) << out;
  EXPECT_NE(out.find(suspicious("nc.exe", lower) + confirmed(lower)), std::string::npos) << out;
  // Without an extension the executable is judged by its first bytes, which show an ELF file.
  EXPECT_NE(out.find(suspicious("mimikatz", mimikatz) + confirmed(mimikatz)), std::string::npos)
      << out;
  // Reported, but the engine never judges a file in the program-files directory.
  EXPECT_NE(out.find(suspicious("psexec.exe", program_files)), std::string::npos) << out;
  EXPECT_EQ(out.find(confirmed(program_files)), std::string::npos) << out;
  // The deleted executable is reported under the path it had, and not scanned.
  EXPECT_NE(out.find(suspicious("winexe.exe", deleted)), std::string::npos) << out;
  EXPECT_EQ(out.find(confirmed(deleted)), std::string::npos) << out;
  for (const auto& quiet : {avp, in_system, windows_tools}) {
    EXPECT_EQ(out.find(quiet), std::string::npos) << quiet << "\n" << out;
  }

  // No memory between checks: the same processes are reported again.
  std::string again = check(monitor);
  EXPECT_NE(again.find(suspicious("NC.EXE", upper) + confirmed(upper)), std::string::npos);

  // A page's stop and acceleration belong to the page's scans: the monitor still confirms.
  engine_->stop();
  engine_->set_gpu_accel(true);
  std::string stopped = check(monitor);
  EXPECT_NE(stopped.find(suspicious("NC.EXE", upper) + confirmed(upper)), std::string::npos)
      << stopped;
}

TEST_F(MonitorTest, LinuxImageNamesMatchWithoutTheExeSuffix) {
  // Executables here carry no suffix: they are judged by their first bytes, and confirmed.
  std::vector<std::string> paths;
  for (const char* name : {"nc", "ncat", "netcat", "socat", "procdump"}) {
    paths.push_back(run(std::string("bin-tools/") + name));
  }
  std::string quiet = run("bin-tools/avp");  // a security product's name, suffix left off
  std::string other = run("bin-tools/ncx");  // not a listed name in either form
  RealtimeMonitor monitor(*engine_, true);
  std::string out = check(monitor);
  for (const std::string& path : paths) {
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_NE(out.find(suspicious(name, path) + confirmed(path)), std::string::npos) << name << "\n"
                                                                                     << out;
  }
  EXPECT_EQ(out.find(quiet), std::string::npos) << out;
  EXPECT_EQ(out.find(other), std::string::npos) << out;
}

TEST_F(MonitorTest, WithoutEnumerationTheToolGivesLowerCasedNamesOnly) {
  run("tools/PsExec.exe");
  run("Windows/System32/socat.exe");  // no path is known here: no system-directory test
  run("tools/mimikatz");
  run("tools/AVP.EXE");

  platform::set_process_enumeration_disabled_for_testing(true);
  RealtimeMonitor monitor(*engine_, platform::process_enumeration_available());
  platform::set_process_enumeration_disabled_for_testing(false);
  ASSERT_FALSE(monitor.has_psutil());
  std::string out = check(monitor);

  EXPECT_NE(out.find("[Monitor] 发现可疑进程: psexec.exe\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Monitor] 发现可疑进程: socat.exe\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Monitor] 发现可疑进程: mimikatz\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("PsExec"), std::string::npos) << out;
  EXPECT_EQ(out.find("avp"), std::string::npos) << out;
  EXPECT_EQ(out.find("路径"), std::string::npos) << out;
  EXPECT_EQ(out.find("威胁进程确认"), std::string::npos) << out;
}

TEST_F(MonitorTest, ThreadChecksAtOnceAndStopWakesItFromThePause) {
  std::string beacon = run("tools/beacon.exe");
  StdoutCapture capture(dir_ / "loop.txt");
  RealtimeMonitor monitor(*engine_, true);
  EXPECT_TRUE(monitor.running());
  monitor.start();
  // The first check comes with no initial pause.
  EXPECT_TRUE(capture.wait_for(suspicious("beacon.exe", beacon), 8s)) << capture.text();

  auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(monitor.stop());  // the thread has ended
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
  EXPECT_FALSE(monitor.running());

  // Started again after a stop, it checks again at once.
  std::string before_restart = capture.text();
  monitor.start();
  EXPECT_TRUE(capture.wait_for(before_restart + suspicious("beacon.exe", beacon), 8s));
  EXPECT_TRUE(monitor.stop());
}

TEST_F(MonitorTest, StopWithoutStartAndDestructionWhileRunning) {
  {
    RealtimeMonitor monitor(*engine_, true);
    EXPECT_TRUE(monitor.stop());
    EXPECT_FALSE(monitor.running());
  }
  auto before = std::chrono::steady_clock::now();
  {
    RealtimeMonitor monitor(*engine_, true);
    monitor.start();
  }  // the destructor stops the thread
  EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(MonitorTest, FieldsAndTheNameTests) {
  RealtimeMonitor monitor(*engine_, true);
  EXPECT_EQ(monitor.check_interval(), std::chrono::seconds(10));
  EXPECT_EQ(monitor.suspicious_names().size(), 17u);
  EXPECT_EQ(monitor.antivirus_whitelist().size(), 38u);
  std::string windir = dir_ / "Windows";
  EXPECT_EQ(monitor.system_dirs(),
            (std::vector<std::string>{windir, windir, windir + "/System32", windir + "/SysWOW64",
                                      windir + "/System32/drivers", "/usr/", "/bin/", "/sbin/",
                                      "/lib/", "/lib32/", "/lib64/", "/libx32/", "/etc/", "/boot/",
                                      "/opt/", "/snap/", "/var/lib/"}));

  struct Name {
    const char* name;
    bool antivirus;
  } names[] = {
      {"", false},
      {"norvek_antivirus.exe", true},
      {"NORVEK_ANTIVIRUS", true},
      {"AvTool.exe", true},
      {"kavscan.exe", true},
      {"McAfeeX.exe", true},
      {"avg", true},
      {"nc.exe", false},
      {"xavp.exe", false},
      {"MsMpEng.exe", true},
  };
  for (const auto& row : names) {
    EXPECT_EQ(monitor._is_antivirus_process(row.name), row.antivirus) << row.name;
  }
}

TEST(MonitorSystemDirs, DefaultsArePlainCaseBlindPrefixes) {
  ScopedEnv windir("WINDIR", nullptr);
  ScopedEnv system_root("SystemRoot", nullptr);
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  ::testing::internal::CaptureStdout();
  VirusDB db(dir / "none.txt");
  ::testing::internal::GetCapturedStdout();
  ScanEngine engine(db, dir / "safe_cache.pkl");
  RealtimeMonitor monitor(engine, true);
  EXPECT_EQ(monitor.system_dirs()[0], "C:\\Windows");
  EXPECT_EQ(monitor.system_dirs()[1], "C:\\Windows");

  struct Row {
    std::optional<std::string_view> path;
    bool system;
  } rows[] = {
      {std::nullopt, true},
      {"", true},
      {"C:\\Windows\\Temp\\nc.exe", true},
      {"c:\\windows\\system32\\nc.exe", true},
      {"C:\\WindowsTools\\nc.exe", true},
      {"C:\\Windows.old\\x.exe", true},
      {"D:\\tools\\NC.EXE", false},
      {"C:/Windows/nc.exe", false},  // forward slashes match nothing
      {"/usr/bin/nc", true},         // this system's own directories
      {"/usr/local/bin/ncat", true},
      {"/var/lib/x/nc", true},
      {"/usrx/nc", false},
      {"/var/library/nc", false},
      {"/home/me/nc", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(monitor._is_system_process(row.path), row.system)
        << (row.path ? std::string(*row.path) : "<none>");
  }
}

}  // namespace
}  // namespace ardyx
