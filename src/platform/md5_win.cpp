// MD5 through Windows' CNG (bcrypt).
#include "platform/win32_text.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <memory>
#include <vector>

#include "platform/md5.h"

namespace ardyx::platform {
namespace {

// The provider is opened once and shared: CNG algorithm handles may be used from any thread.
BCRYPT_ALG_HANDLE md5_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_MD5_ALGORITHM, nullptr, 0)))
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    return h;
  }();
  return provider;
}

struct State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<unsigned char> object;  // the hash object's memory, which CNG uses in place
};

}  // namespace

Md5::Md5() {
  BCRYPT_ALG_HANDLE provider = md5_provider();
  if (provider == nullptr) {
    failed_ = true;
    return;
  }
  DWORD object_size = 0;
  ULONG got = 0;
  if (!BCRYPT_SUCCESS(::BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&object_size),
                                          sizeof object_size, &got, 0))) {
    failed_ = true;
    return;
  }
  auto state = std::make_unique<State>();
  state->object.resize(object_size);
  if (!BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state->hash, state->object.data(), object_size,
                                         nullptr, 0, 0))) {
    failed_ = true;
    return;
  }
  state_ = state.release();
}

Md5::~Md5() {
  auto* state = static_cast<State*>(state_);
  if (state == nullptr) return;
  if (state->hash != nullptr) ::BCryptDestroyHash(state->hash);
  delete state;
}

bool Md5::update(const void* data, std::size_t size) {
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

std::optional<Md5Digest> Md5::finish() {
  if (failed_) return std::nullopt;
  failed_ = true;  // a hash object is finished once
  Md5Digest digest{};
  auto* state = static_cast<State*>(state_);
  if (!BCRYPT_SUCCESS(
          ::BCryptFinishHash(state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
    return std::nullopt;
  return digest;
}

void prepare_md5() noexcept { md5_provider(); }

std::optional<Md5Digest> md5_of(std::string_view bytes) {
  Md5 md5;
  if (!md5.update(bytes.data(), bytes.size())) return std::nullopt;
  return md5.finish();
}

}  // namespace ardyx::platform
