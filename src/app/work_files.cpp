/*
 * Finds where the log and the cache can be written by trying it. The bare names, which resolve
 * against the working directory, are the starting answer and also the fallback. They are replaced
 * only once the probe write has failed and the private data folder is ready.
 */
#include "app/work_files.h"

#include "app/activity_log.h"
#include "engine/whitelist_cache.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace ardyx {

namespace {

// Whether a file can be made (and removed again) in the working directory.
bool working_dir_writable() {
  // The process id keeps two copies starting in one folder from removing each other's probe.
  const std::string probe = ".ardyx-write-probe-" + std::to_string(platform::current_pid());
  if (!platform::write_file_atomic(probe, "", nullptr, true)) return false;
  platform::remove_file(probe);
  return true;
}

}  // namespace

WorkFiles choose_work_files() {
  WorkFiles files{std::string(LOG_FILE), std::string(WHITELIST_CACHE_FILE), std::nullopt};
  if (working_dir_writable()) return files;
  const std::optional<std::string> data = platform::data_dir();
  if (!data) return files;
  const std::string dir = platform::join(*data, "ardyx");
  if (!platform::ensure_private_dir(dir).ok()) return files;
  files.log_file = platform::join(dir, files.log_file);
  files.cache_file = platform::join(dir, files.cache_file);
  files.moved_to = dir;
  return files;
}

std::string moved_work_files_text(const WorkFiles& files) {
  return "工作目录不可写，数据保存在: " + files.moved_to.value_or(std::string());
}

}  // namespace ardyx
