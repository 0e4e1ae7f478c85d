// SHA-1 and SHA-256 through Windows' CNG (bcrypt).
#include "platform/cng_hash_win.h"
#include "platform/sha.h"

namespace ardyx::platform {
namespace {

// The first call opens both providers, whichever kind it asks for; later streams share these
// handles, and concurrent first calls wait for the initialisation.
BCRYPT_ALG_HANDLE provider(ShaKind kind) {
  static const BCRYPT_ALG_HANDLE sha1 = cng::open_provider(BCRYPT_SHA1_ALGORITHM);
  static const BCRYPT_ALG_HANDLE sha256 = cng::open_provider(BCRYPT_SHA256_ALGORITHM);
  return kind == ShaKind::kSha1 ? sha1 : sha256;
}

struct State {
  explicit State(ShaKind kind)
      : hash(provider(kind)), digest_size(kind == ShaKind::kSha1 ? 20 : 32) {}
  cng::Hash hash;
  std::size_t digest_size;
};

}  // namespace

ShaStream::ShaStream(ShaKind kind) {
  auto* state = new State(kind);
  // On failure state_ stays null, so failed_ is what keeps update and finish from dereferencing
  // it; the destructor's delete accepts null.
  if (!state->hash.ok()) {
    delete state;
    failed_ = true;
    return;
  }
  state_ = state;
}

ShaStream::~ShaStream() { delete static_cast<State*>(state_); }

bool ShaStream::update(const void* data, std::size_t size) {
  if (failed_) return false;
  if (!static_cast<State*>(state_)->hash.update(data, size)) failed_ = true;
  return !failed_;
}

bool ShaStream::finish(unsigned char* out, std::size_t size) {
  if (failed_) return false;
  failed_ = true;  // a hash object is finished once
  auto* state = static_cast<State*>(state_);
  // A SHA-1 stream given 32 bytes stops here with `out` untouched, and as failed_ is already set,
  // a second call with 20 fails too.
  if (size != state->digest_size) return false;
  return state->hash.finish(out, size);
}

}  // namespace ardyx::platform
