// SHA-1 and SHA-256 of a byte stream through the system's crypto library: OpenSSL's EVP
// interface on Linux, CNG (bcrypt) on Windows. One stream per object, fed in pieces, so that a
// scan computes them from the same read as the file's MD5.
//
// Threading: an object belongs to one thread at a time; any number may exist at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ardyx::platform {

using Sha1Digest = std::array<unsigned char, 20>;
using Sha256Digest = std::array<unsigned char, 32>;

enum class ShaKind { kSha1, kSha256 };

// The shared machinery of Sha1 and Sha256.
class ShaStream {
 public:
  // Starts a digest. When the library cannot provide one, every later call fails.
  explicit ShaStream(ShaKind kind);
  ~ShaStream();
  ShaStream(const ShaStream&) = delete;
  ShaStream& operator=(const ShaStream&) = delete;

  // Feeds the next bytes. False when the library failed; the digest is then lost.
  bool update(const void* data, std::size_t size);
  // Ends the digest into `out`, which holds 20 (SHA-1) or 32 (SHA-256) bytes. False when any
  // step failed. The object cannot be fed afterwards.
  bool finish(unsigned char* out, std::size_t size);

 private:
  void* state_ = nullptr;  // the library's context, owned
  bool failed_ = false;
};

template <ShaKind K, typename Digest>
class ShaOf {
 public:
  ShaOf() : stream_(K) {}
  bool update(const void* data, std::size_t size) { return stream_.update(data, size); }
  std::optional<Digest> finish() {
    Digest digest{};
    if (!stream_.finish(digest.data(), digest.size())) return std::nullopt;
    return digest;
  }

 private:
  ShaStream stream_;
};

using Sha1 = ShaOf<ShaKind::kSha1, Sha1Digest>;
using Sha256 = ShaOf<ShaKind::kSha256, Sha256Digest>;

// The digests of `bytes` in one call.
std::optional<Sha1Digest> sha1_of(std::string_view bytes);
std::optional<Sha256Digest> sha256_of(std::string_view bytes);

}  // namespace ardyx::platform
