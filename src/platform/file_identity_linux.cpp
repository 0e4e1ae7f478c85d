/*
 * Fills a stat record by path or by descriptor and turns it into an identity through status_from
 * and identity_of; a failed call gives no value.
 */
#include <sys/stat.h>

#include "platform/file_identity.h"
#include "platform/stat_linux.h"

namespace ardyx::platform {

std::optional<FileIdentity> file_identity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity_of(status_from(st));
}

std::optional<FileIdentity> file_identity(NativeFile file) {
  struct stat st;
  if (::fstat(file, &st) != 0) return std::nullopt;
  return identity_of(status_from(st));
}

}  // namespace ardyx::platform
