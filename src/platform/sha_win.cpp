// SHA-1 and SHA-256 through Windows' CNG (bcrypt).
#include "platform/win32_text.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <memory>
#include <vector>

#include "platform/sha.h"

namespace ardyx::platform {
namespace {

// The providers are opened once and shared: CNG algorithm handles may be used from any thread.
BCRYPT_ALG_HANDLE open_provider(LPCWSTR name) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, name, nullptr, 0))) return nullptr;
  return h;
}

BCRYPT_ALG_HANDLE provider(ShaKind kind) {
  static BCRYPT_ALG_HANDLE sha1 = open_provider(BCRYPT_SHA1_ALGORITHM);
  static BCRYPT_ALG_HANDLE sha256 = open_provider(BCRYPT_SHA256_ALGORITHM);
  return kind == ShaKind::kSha1 ? sha1 : sha256;
}

struct State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<unsigned char> object;  // the hash object's memory, which CNG uses in place
  std::size_t digest_size = 0;
};

}  // namespace

ShaStream::ShaStream(ShaKind kind) {
  BCRYPT_ALG_HANDLE alg = provider(kind);
  if (alg == nullptr) {
    failed_ = true;
    return;
  }
  DWORD object_size = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(::BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&object_size),
                                          sizeof object_size, &got, 0))) {
    failed_ = true;
    return;
  }
  auto state = std::make_unique<State>();
  state->object.resize(object_size);
  state->digest_size = kind == ShaKind::kSha1 ? 20 : 32;
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(alg, &state->hash, state->object.data(), object_size,
                                         nullptr, 0, 0))) {
    failed_ = true;
    return;
  }
  state_ = state.release();
}

ShaStream::~ShaStream() {
  auto* state = static_cast<State*>(state_);
  if (state == nullptr) return;
  if (state->hash != nullptr) ::BCryptDestroyHash(state->hash);
  delete state;
}

bool ShaStream::update(const void* data, std::size_t size) {
  if (failed_) return false;
  auto* state = static_cast<State*>(state_);
  auto* bytes = static_cast<const unsigned char*>(data);
  // BCryptHashData takes a ULONG length: large inputs go in pieces.
  while (size > 0) {
    ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptHashData(state->hash, const_cast<PUCHAR>(bytes), piece, 0))) {
      failed_ = true;
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

bool ShaStream::finish(unsigned char* out, std::size_t size) {
  if (failed_) return false;
  failed_ = true;  // a hash object is finished once
  auto* state = static_cast<State*>(state_);
  if (size != state->digest_size) return false;
  return BCRYPT_SUCCESS(::BCryptFinishHash(state->hash, out, static_cast<ULONG>(size), 0));
}

}  // namespace ardyx::platform
