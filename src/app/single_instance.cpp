#include "app/single_instance.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "app/capabilities.h"
#include "platform/diag.h"
#include "platform/process.h"

namespace ardyx {
namespace {

// A failure that ends the termination of earlier instances, with its text.
struct CleanupError {
  std::string text;
};

void kill_by_enumeration(const std::string& own_name, platform::ProcessId own_pid) {
  std::string error;
  auto processes = platform::list_processes(&error);
  if (!processes) throw CleanupError{error};
  for (const auto& p : *processes) {
    using Status = platform::ProcessInfo::Status;
    if (p.pid == own_pid) continue;
    // Ended meanwhile, a zombie, closed to us, or no executable at all: passed over.
    if (p.status == Status::kError) throw CleanupError{p.error};
    if (p.status != Status::kOk) continue;
    if (p.name != own_name) continue;
    // Another user's instance is theirs: it runs beside this one, whatever this one may do.
    if (!p.same_user) continue;
    // Vanished, denied or still running after the wait: passed over without a trace; an
    // instance that survives keeps running beside this one.
    if (platform::kill_own_process(p.pid, std::chrono::milliseconds(kKillWaitMs)) ==
        platform::KillOutcome::kFailed) {
      throw CleanupError{"cannot signal process " + std::to_string(p.pid)};
    }
  }
}

}  // namespace

void kill_previous_instance() {
  try {
    platform::ProcessId own_pid = platform::current_pid();
    auto own_path = platform::executable_path();
    if (!own_path) throw CleanupError{"cannot read the executable's path"};
    std::string own_name(platform::file_name(*own_path));
    if (HAS_PSUTIL()) {
      kill_by_enumeration(own_name, own_pid);
    } else {
      std::string error = platform::kill_by_name_with_tools(own_name, own_pid);
      if (!error.empty()) throw CleanupError{error};
    }
  } catch (const CleanupError& e) {
    diag::line("清理旧实例失败: " + e.text);
  } catch (const std::exception& e) {
    diag::line(std::string("清理旧实例失败: ") + e.what());
  }
}

platform::InstanceLock check_single_instance(std::string_view name) {
  auto lock = platform::InstanceLock::claim(name);
  if (lock.state() != platform::InstanceLock::State::kHeld) return lock;
  kill_previous_instance();
  std::this_thread::sleep_for(std::chrono::milliseconds(kReclaimPauseMs));
  return platform::InstanceLock::claim(name);
}

}  // namespace ardyx
