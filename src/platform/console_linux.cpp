/*
 * Both functions share one loop that calls write until nothing is left, since one call may take
 * only part of the text.
 */
#include <errno.h>
#include <unistd.h>

#include "platform/console.h"

namespace ardyx::platform {
namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      // A signal interrupted the call before any byte was written.
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool write_stdout(std::string_view text) { return write_all(STDOUT_FILENO, text); }
bool write_stderr(std::string_view text) { return write_all(STDERR_FILENO, text); }

}  // namespace ardyx::platform
