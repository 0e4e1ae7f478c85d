// A program started as a user starts it: in a working directory of the test's, with its own
// temporary directory, its standard output and error kept in files there. On Windows the
// program itself has no console and writes its standard output's lines to
// norvek_antivirus.out in the data folder it inherits; stdout_text() reads that file too.
#pragma once

#if defined(_WIN32)
#include "support/windows_lean.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace ardyx::testing {

using namespace std::chrono_literals;

inline std::string read_file(const std::string& path) {
  std::ifstream in(fs_path(path), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What wait_exit gives: on Linux a wait status, on Windows the process's exit code. These two
// read it the same way on both.
inline bool exited_normally(int status) {
#if defined(_WIN32)
  // A crash ends a Windows process with its exception code (0xC0000005 and the like).
  return static_cast<unsigned>(status) < 0xC0000000u;
#else
  return WIFEXITED(status);
#endif
}
inline int exit_code(int status) {
#if defined(_WIN32)
  return status;
#else
  return WEXITSTATUS(status);
#endif
}

// The full path of the running test program, so that it can start itself as a helper.
inline std::string self_executable() {
#if defined(_WIN32)
  std::wstring buffer(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return utf8_text(std::filesystem::path(buffer));
#else
  return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

// One run of a program. The destructor kills it if it is still running.
class Program {
 public:
  // Starts `program` with `args` in `cwd`, its temporary directory set to `tmpdir`; without
  // `display`, DISPLAY is unset (Linux only: a Windows program has the session's desktop).
  Program(const std::string& program, const std::string& cwd, const std::string& tmpdir,
          bool display = true, const std::vector<std::string>& args = {})
      : out_(cwd + kSeparator + "stdout.txt"), err_(cwd + kSeparator + "stderr.txt") {
#if defined(_WIN32)
    if (!display) throw std::invalid_argument("a Windows program cannot lose its display");
    if (const wchar_t* data = ::_wgetenv(L"LOCALAPPDATA")) {
      program_out_ = join(utf8_text(std::filesystem::path(data)), "Ardyx/norvek_antivirus.out");
    }
    start_windows(program, cwd, tmpdir, args);
#else
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      ::setenv("TMPDIR", tmpdir.c_str(), 1);
      if (!display) ::unsetenv("DISPLAY");
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::execv(program.c_str(), raw.data());
      ::_exit(127);
    }
#endif
  }
  ~Program() {
    if (status_) return;
#if defined(_WIN32)
    ::TerminateProcess(process_, 9);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(process_);
#else
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
#endif
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The status (see exited_normally, exit_code) once the program has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 30s) {
    wait_for([&] { return !running(); }, limit);
    return status_;
  }

  // Whether the program has not ended yet.
  bool running() {
    if (status_) return false;
#if defined(_WIN32)
    if (::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      ::GetExitCodeProcess(process_, &code);
      status_ = static_cast<int>(code);
      ::CloseHandle(process_);
      process_ = nullptr;
    }
#else
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
#endif
    return !status_;
  }

  // The process id while it runs.
  unsigned long pid() const { return static_cast<unsigned long>(pid_); }

  // What it wrote to standard output; on Windows also the lines of the program's output file
  // (the older file's first) where there is one.
  std::string stdout_text() const {
    std::string text = read_file(out_);
#if defined(_WIN32)
    if (!program_out_.empty()) text += read_file(program_out_ + ".1") + read_file(program_out_);
#endif
    return text;
  }
  std::string stderr_text() const { return read_file(err_); }

 private:
#if defined(_WIN32)
  // One argument as the C runtime's command-line parser reads it back.
  static std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes before a quote are doubled, and the quote escaped.
      out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
  }

  void start_windows(const std::string& program, const std::string& cwd, const std::string& tmpdir,
                     const std::vector<std::string>& args) {
    std::wstring line = quoted(fs_path(program).wstring());
    for (const std::string& a : args) line += L" " + quoted(fs_path(a).wstring());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const auto create = [&](const std::string& path) {
      return ::CreateFileW(fs_path(path).wstring().c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    HANDLE out = create(out_);
    HANDLE err = create(err_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    BOOL started = FALSE;
    {
      // The child inherits this environment: the temporary directory is the test's while it
      // starts.
      const ScopedEnv tmp("TMP", tmpdir.c_str());
      const ScopedEnv temp("TEMP", tmpdir.c_str());
      started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, fs_path(cwd).wstring().c_str(), &startup, &info);
    }
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
    if (!started) throw std::runtime_error("cannot start " + program);
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::string program_out_;  // the program's output file in the data folder it inherits
#else
  pid_t pid_ = -1;
#endif
  std::string out_, err_;
  std::optional<int> status_;
};

}  // namespace ardyx::testing
