// One hash object of Windows' CNG (bcrypt), shared by the MD5 and SHA streams: the algorithm's
// provider is opened once per algorithm and kept (CNG algorithm handles may be used from any
// thread); each stream owns its hash object and the memory CNG uses for it in place.
#pragma once

#include "platform/win32_text.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstddef>
#include <vector>

namespace ardyx::platform::cng {

// The provider of `algorithm` (a BCRYPT_*_ALGORITHM name), opened at the first call; null when
// the system has none. The caller keeps it (one static per algorithm).
inline BCRYPT_ALG_HANDLE open_provider(LPCWSTR algorithm) {
  BCRYPT_ALG_HANDLE h = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, algorithm, nullptr, 0))) return nullptr;
  return h;
}

class Hash {
 public:
  // A new hash object of the provider's algorithm; ok() tells whether it could be made.
  explicit Hash(BCRYPT_ALG_HANDLE provider) {
    if (provider == nullptr) return;
    DWORD object_size = 0;
    ULONG got = 0;
    if (!BCRYPT_SUCCESS(::BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH,
                                            reinterpret_cast<PUCHAR>(&object_size),
                                            sizeof object_size, &got, 0)))
      return;
    object_.resize(object_size);
    if (!BCRYPT_SUCCESS(
            ::BCryptCreateHash(provider, &hash_, object_.data(), object_size, nullptr, 0, 0)))
      hash_ = nullptr;
  }
  ~Hash() {
    if (hash_ != nullptr) ::BCryptDestroyHash(hash_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  bool ok() const { return hash_ != nullptr; }
  // Feeds the next bytes (BCryptHashData takes a ULONG length: large inputs go in pieces).
  bool update(const void* data, std::size_t size) {
    auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
      const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
      if (!BCRYPT_SUCCESS(::BCryptHashData(hash_, const_cast<PUCHAR>(bytes), piece, 0)))
        return false;
      bytes += piece;
      size -= piece;
    }
    return true;
  }
  // Ends the digest into `out` (`size`: the algorithm's digest length).
  bool finish(unsigned char* out, std::size_t size) {
    return BCRYPT_SUCCESS(::BCryptFinishHash(hash_, out, static_cast<ULONG>(size), 0));
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  std::vector<unsigned char> object_;  // the hash object's memory, which CNG uses in place
};

}  // namespace ardyx::platform::cng
