// The program's command-line arguments, in UTF-8 on every system.
#pragma once

#include <string>
#include <vector>

namespace ardyx::platform {

// The arguments after the program's name. On Linux those of main (`argc`, `argv`) as they are;
// on Windows the process's own UTF-16 command line, split by the system's rules, whatever code
// page main's narrow arguments were converted with.
std::vector<std::string> program_arguments(int argc, const char* const* argv);

}  // namespace ardyx::platform
