/*
 * Copies argv from index 1 on; a null entry becomes an empty string, keeping positions.
 */
#include "platform/arguments.h"

namespace ardyx::platform {

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] == nullptr ? "" : argv[i]);
  return args;
}

}  // namespace ardyx::platform
