// A stand-in for the program in the single-instance tests: it settles the capability flags,
// runs the single-instance rule on the name it is given, says on standard output how it went
// and then sleeps until it is killed.
//   norvek_antivirus NAME [--no-proc] [--exit]
// --no-proc turns process enumeration off through the platform's test seam; --exit ends at
// once without claiming anything (a holder that is already gone).
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/capabilities.h"
#include "app/single_instance.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-proc") == 0) {
      ardyx::platform::set_process_enumeration_disabled_for_testing(true);
    }
    if (std::strcmp(argv[i], "--exit") == 0) return 0;
  }
  ardyx::settle_has_psutil();
  auto lock = ardyx::check_single_instance(argv[1]);
  const char* state = lock.claimed()                                                ? "claimed"
                      : lock.state() == ardyx::platform::InstanceLock::State::kHeld ? "held"
                                                                                    : "failed";
  std::printf("%s psutil=%d\n", state, ardyx::HAS_PSUTIL() ? 1 : 0);
  std::fflush(stdout);
  for (;;) ::pause();
}
