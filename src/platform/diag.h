// Diagnostic lines for developers ("[DB] ...", "[Monitor] ...", "[Tray] ..."). Each line is
// written whole and flushed, so lines from different threads never interleave.
//
// They go to standard output. A Windows program has no console, so the program sends them,
// once start_program_output() has run, to a UTF-8 text file in its data folder instead
// (%LOCALAPPDATA%\Ardyx\norvek_antivirus.out, kept below a size cap by moving the full file to
// norvek_antivirus.out.1); on Linux they stay on standard output. Test programs that never call
// it keep standard output on both systems.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace ardyx::diag {

// A line for the developer's eyes.
void line(std::string_view text);

// A line about a failure: always to standard error (seen where the program was started from a
// console or with its output redirected) and, where the output file is in use, to it as well.
void error_line(std::string_view text);

// From now on, every line and failure line is handed to `sink` alone (`failure` tells which),
// called under the lines' lock, one at a time; an empty sink restores the usual places. For a
// command-line program whose standard output carries its results.
using LineSink = std::function<void(std::string_view text, bool failure)>;
void set_line_sink(LineSink sink);

// On Windows: from now on, line() and error_line() also write to the output file in the data
// folder (made when missing). False, with the reason in `error`, when no such file could be
// opened; the lines then stay on standard output. On Linux it does nothing and returns true.
bool start_program_output(platform::Error* error = nullptr);

// Closes the output file: the lines go to standard output again.
void stop_program_output();

// Where start_program_output() puts the file on this system, or no value where it puts none
// (Linux) or no data folder is known.
std::optional<std::string> program_output_path();

// The default cap of the output file: a line that would take it past this starts a new one.
inline constexpr std::uint64_t kOutputFileCap = std::uint64_t{1} << 20;

// A text file that lines are appended to, kept at most `cap` bytes long (a single longer line
// is written whole): when a line does not fit, the file is renamed to `path` + ".1" (replacing
// the older one) and a new file begun. An existing file is continued. Not thread-safe; line()
// serialises its writes.
class OutputFile {
 public:
  // No value, with the reason in `error`, when `path` cannot be opened for appending.
  static std::unique_ptr<OutputFile> open(const std::string& path, std::uint64_t cap,
                                          platform::Error* error = nullptr);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends `text` (the caller adds the line end). False when it could not be written.
  bool write(std::string_view text);

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ardyx::diag
