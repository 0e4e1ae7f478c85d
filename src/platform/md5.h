// MD5 of a byte stream through the system's crypto library: OpenSSL's EVP interface on Linux,
// CNG (bcrypt) on Windows. One stream per object; the multi-file hashing of a scan builds on it.
//
// Threading: an Md5 object belongs to one thread at a time; any number may exist at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ardyx::platform {

using Md5Digest = std::array<unsigned char, 16>;

class Md5 {
 public:
  // Starts a digest. When the library cannot provide one, every later call fails.
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  // Feeds the next bytes. False when the library failed; the digest is then lost.
  bool update(const void* data, std::size_t size);
  // Ends the digest; no value when any step failed. The object cannot be fed afterwards.
  std::optional<Md5Digest> finish();

 private:
  void* state_ = nullptr;  // the library's context, owned
  bool failed_ = false;
};

// The digest of `bytes` in one call.
std::optional<Md5Digest> md5_of(std::string_view bytes);

// Looks up the library's MD5 algorithm now rather than at the first digest: the first lookup
// loads the library's configuration and providers (about 2 ms on Linux), and the threads that
// need a digest meanwhile wait for it. Any thread, any number of times.
void prepare_md5() noexcept;

}  // namespace ardyx::platform
