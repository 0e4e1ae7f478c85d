#include "platform/diag.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ardyx::diag {

void line(std::string_view text) {
  static std::mutex mutex;
  std::string out(text);
  out.push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

}  // namespace ardyx::diag
