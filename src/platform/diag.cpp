#include "platform/diag.h"

#include <cstdio>
#include <string>
#include <utility>

#include "base/thread_annotations.h"
#include "platform/append_file.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace ardyx::diag {

struct OutputFile::State {
  std::string path;
  std::uint64_t cap = 0;
  std::uint64_t size = 0;  // of the file being written, as far as this process has seen it
  platform::AppendFile file;
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
OutputFile::~OutputFile() = default;

std::unique_ptr<OutputFile> OutputFile::open(const std::string& path, std::uint64_t cap,
                                             platform::Error* error) {
  std::optional<platform::AppendFile> file = platform::AppendFile::open(path, true, error);
  if (!file) return nullptr;
  const std::optional<platform::FileStatus> status = platform::file_status(path, false);
  auto state =
      std::unique_ptr<State>(new State{path, cap, status ? status->size : 0, std::move(*file)});
  return std::unique_ptr<OutputFile>(new OutputFile(std::move(state)));
}

bool OutputFile::write(std::string_view text) {
  State& s = *state_;
  if (s.size > 0 && s.size + text.size() > s.cap) {
    // The full file becomes the older one and a new file is begun. Where either step fails the
    // lines go on into the file already open: kept, if over the cap.
    if (platform::rename_replacing(s.path, s.path + ".1")) {
      if (std::optional<platform::AppendFile> fresh = platform::AppendFile::open(s.path, true)) {
        s.file = std::move(*fresh);
        s.size = 0;
      }
    }
  }
  if (!s.file.append(text)) return false;
  s.size += text.size();
  return true;
}

namespace {

// Where the lines go: the program's output file once start_program_output() has opened it.
// The lock also keeps lines written at once from different threads whole.
struct Output {
  Mutex mutex;
  std::unique_ptr<OutputFile> file GUARDED_BY(mutex);
  LineSink sink GUARDED_BY(mutex);
};

Output& output() {
  static Output out;
  return out;
}

void write_line(std::FILE* stream, std::string_view text, bool to_file_too) {
  std::string out(text);
  out.push_back('\n');
  Output& o = output();
  MutexLock lock(o.mutex);
  if (o.sink) {
    o.sink(text, to_file_too);
    return;
  }
  if (o.file) {
    o.file->write(out);
    if (!to_file_too) return;
  }
  std::fwrite(out.data(), 1, out.size(), stream);
  std::fflush(stream);
}

}  // namespace

void line(std::string_view text) { write_line(stdout, text, false); }

void error_line(std::string_view text) { write_line(stderr, text, true); }

void set_line_sink(LineSink sink) {
  Output& o = output();
  MutexLock lock(o.mutex);
  o.sink = std::move(sink);
}

void stop_program_output() {
  Output& o = output();
  MutexLock lock(o.mutex);
  o.file.reset();
}

std::optional<std::string> program_output_path() {
#if defined(_WIN32)
  const std::optional<std::string> data = platform::data_dir();
  if (!data) return std::nullopt;
  return platform::join(platform::join(*data, "Ardyx"), "norvek_antivirus.out");
#else
  return std::nullopt;
#endif
}

bool start_program_output(platform::Error* error) {
#if defined(_WIN32)
  const std::optional<std::string> path = program_output_path();
  if (!path) {
    platform::set_error(error, platform::Error(platform::ErrorCode::kNoDataDir));
    return false;
  }
  const platform::Error problem = platform::ensure_private_dir(platform::parent_dir(*path));
  if (!problem.ok()) {
    platform::set_error(error, problem.about(platform::parent_dir(*path)));
    return false;
  }
  std::unique_ptr<OutputFile> file = OutputFile::open(*path, kOutputFileCap, error);
  if (!file) return false;
  Output& o = output();
  MutexLock lock(o.mutex);
  o.file = std::move(file);
  return true;
#else
  (void)error;
  return true;
#endif
}

}  // namespace ardyx::diag
