// MD5 through Windows' CNG (bcrypt).
#include "platform/cng_hash_win.h"
#include "platform/md5.h"

namespace ardyx::platform {
namespace {

BCRYPT_ALG_HANDLE md5_provider() {
  // The static is initialized once even when several threads arrive together, and later digests
  // share its handle, which nothing here closes.
  static const BCRYPT_ALG_HANDLE provider = cng::open_provider(BCRYPT_MD5_ALGORITHM);
  return provider;
}

}  // namespace

Md5::Md5() {
  auto* hash = new cng::Hash(md5_provider());
  if (!hash->ok()) {
    // state_ stays null on this path, so the destructor has nothing to free, and failed_ stops
    // update and finish before they would dereference it.
    delete hash;
    failed_ = true;
    return;
  }
  state_ = hash;
}

Md5::~Md5() { delete static_cast<cng::Hash*>(state_); }

bool Md5::update(const void* data, std::size_t size) {
  if (failed_) return false;
  if (!static_cast<cng::Hash*>(state_)->update(data, size)) failed_ = true;
  return !failed_;
}

std::optional<Md5Digest> Md5::finish() {
  if (failed_) return std::nullopt;
  // Set before the result is known, so a later update or second finish returns early either way.
  failed_ = true;  // a hash object is finished once
  Md5Digest digest{};
  if (!static_cast<cng::Hash*>(state_)->finish(digest.data(), digest.size())) return std::nullopt;
  return digest;
}

void prepare_md5() noexcept { md5_provider(); }

std::optional<Md5Digest> md5_of(std::string_view bytes) {
  Md5 md5;
  if (!md5.update(bytes.data(), bytes.size())) return std::nullopt;
  return md5.finish();
}

}  // namespace ardyx::platform
