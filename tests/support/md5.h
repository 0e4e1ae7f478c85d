// The MD5 digest of a text as 32 lower-case hex digits, computed apart from the engine so that
// tests can name the digest of a file they write.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace ardyx::testing {

inline std::string md5_hex(const std::string& content) {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(content.data(), content.size(), raw, &len, EVP_md5(), nullptr);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
  return hex;
}

}  // namespace ardyx::testing
