// The MD5 digest of a text as 32 lower-case hex digits, computed apart from the engine so that
// tests can name the digest of a file they write.
#pragma once

#if defined(_WIN32)
#include "platform/md5.h"
#else
#include <openssl/evp.h>
#endif

#include <cstdio>
#include <string>

namespace ardyx::testing {

inline std::string md5_hex(const std::string& content) {
#if defined(_WIN32)
  // The system's own MD5 (CNG), apart from the engine's lanes all the same.
  const auto raw = platform::md5_of(content).value();
#else
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), raw, &len, EVP_md5(), nullptr);
#endif
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
  return hex;
}

}  // namespace ardyx::testing
