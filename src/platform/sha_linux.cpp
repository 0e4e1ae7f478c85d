// SHA-1 and SHA-256 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/sha.h"

namespace ardyx::platform {
namespace {

const EVP_MD* algorithm(ShaKind kind) {
  // Fetched once each: an implicit fetch on every digest costs a lock in the provider table.
  static EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (kind == ShaKind::kSha1) return sha1 != nullptr ? sha1 : EVP_sha1();
  return sha256 != nullptr ? sha256 : EVP_sha256();
}

}  // namespace

ShaStream::ShaStream(ShaKind kind) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, algorithm(kind), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    failed_ = true;
    return;
  }
  state_ = ctx;
}

ShaStream::~ShaStream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

bool ShaStream::update(const void* data, std::size_t size) {
  if (failed_) return false;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) failed_ = true;
  return !failed_;
}

bool ShaStream::finish(unsigned char* out, std::size_t size) {
  if (failed_) return false;
  failed_ = true;  // a context is finished once
  auto* ctx = static_cast<EVP_MD_CTX*>(state_);
  if (static_cast<std::size_t>(EVP_MD_CTX_get_size(ctx)) != size) return false;
  unsigned int length = 0;
  return EVP_DigestFinal_ex(ctx, out, &length) == 1 && length == size;
}

}  // namespace ardyx::platform
