// The publisher's cryptography, from libcrypto: P-256 keys, ECDSA over SHA-256 as raw r‖s, and
// SHA-256. The store's pure code takes it through update_store::Crypto.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "failure.h"
#include "store_format.h"

struct evp_pkey_st;
struct evp_md_ctx_st;

namespace publisher {

struct KeyDeleter {
  void operator()(evp_pkey_st* key) const;
};
// A libcrypto key, private or public.
using Key = std::unique_ptr<evp_pkey_st, KeyDeleter>;

// A new P-256 key pair.
Result<Key> generateKey();
// The private key as PEM (PKCS#8), and read back from it.
Result<std::string> privateKeyPem(const Key& key);
Result<Key> readPrivateKeyPem(std::string_view pem, const std::string& path);

update_store::PublicKey publicKeyOf(const Key& key);
// Whether 64 bytes X‖Y are a point of P-256, as CNG's import requires.
bool isValidPublicKey(const update_store::PublicKey& key);

Result<update_store::SignatureBytes> sign(const Key& key, std::string_view bytes);

update_store::Sha256 sha256(std::string_view bytes);

struct DigestDeleter {
  void operator()(evp_md_ctx_st* context) const;
};

// SHA-256 and size of bytes that arrive in chunks.
class Sha256Stream {
 public:
  Sha256Stream();
  void add(std::string_view bytes);
  update_store::Sha256 finish();
  std::uint64_t size() const { return size_; }

 private:
  std::unique_ptr<evp_md_ctx_st, DigestDeleter> context_;
  std::uint64_t size_ = 0;
};

// SHA-256 and the ECDSA check, for the store's decisions.
const update_store::Crypto& libcrypto();

}  // namespace publisher
