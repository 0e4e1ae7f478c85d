// MD5 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "platform/md5.h"

namespace ardyx::platform {
namespace {

const EVP_MD* md5_algorithm() {
  // Fetched once: an implicit fetch on every digest costs a lock in the provider table.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return md != nullptr ? md : EVP_md5();
}

}  // namespace

Md5::Md5() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, md5_algorithm(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    failed_ = true;
    return;
  }
  state_ = ctx;
}

Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

bool Md5::update(const void* data, std::size_t size) {
  if (failed_) return false;
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size) != 1) failed_ = true;
  return !failed_;
}

std::optional<Md5Digest> Md5::finish() {
  if (failed_) return std::nullopt;
  failed_ = true;  // a context is finished once
  Md5Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

void prepare_md5() noexcept { md5_algorithm(); }

std::optional<Md5Digest> md5_of(std::string_view bytes) {
  Md5 md5;
  if (!md5.update(bytes.data(), bytes.size())) return std::nullopt;
  return md5.finish();
}

}  // namespace ardyx::platform
