// The one-call digests, common to both systems.
#include "platform/sha.h"

namespace ardyx::platform {

std::optional<Sha1Digest> sha1_of(std::string_view bytes) {
  Sha1 sha;
  if (!sha.update(bytes.data(), bytes.size())) return std::nullopt;
  return sha.finish();
}

std::optional<Sha256Digest> sha256_of(std::string_view bytes) {
  Sha256 sha;
  if (!sha.update(bytes.data(), bytes.size())) return std::nullopt;
  return sha.finish();
}

}  // namespace ardyx::platform
