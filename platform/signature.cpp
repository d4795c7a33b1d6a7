/*
 * Checks ECDSA P-256 signatures through CNG. The constructor opens the algorithm provider once and
 * keeps either its handle or the failing status; each check then wraps the raw key in a blob,
 * imports it, and tests the signature against a digest that the caller has already computed.
 */
#include "signature.h"

#include <cstring>

#include "handle.h"
#include "windows_api.h"

#include <bcrypt.h>

namespace platform {
namespace {

struct KeyKind {
  using Handle = BCRYPT_KEY_HANDLE;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { BCryptDestroyKey(handle); }
};

}  // namespace

EcdsaP256::EcdsaP256() {
  const NTSTATUS status =
      BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  // An NTSTATUS error is negative only as a signed value, so it is tested before the cast.
  if (status < 0) {
    algorithm_ = nullptr;
    open_status_ = static_cast<std::uint32_t>(status);
  }
}

EcdsaP256::~EcdsaP256() {
  if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
}

bool EcdsaP256::verify(const PublicKey& key, const Digest& digest,
                       const Signature& signature) const {
  // Without a provider every check gives false; openStatus tells that case from a bad signature.
  if (algorithm_ == nullptr) return false;
  // BCRYPT_ECCPUBLIC_BLOB: its header, then X and Y.
  unsigned char blob[sizeof(BCRYPT_ECCKEY_BLOB) + sizeof(PublicKey)];
  const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob, &header, sizeof header);
  std::memcpy(blob + sizeof header, key.data(), key.size());
  BCRYPT_KEY_HANDLE imported = nullptr;
  if (BCryptImportKeyPair(algorithm_, nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported, blob, sizeof blob,
                          0) < 0) {
    return false;
  }
  const Owner<KeyKind> owned(imported);
  // CNG takes its inputs as writable buffers, though it only reads them.
  Digest hash = digest;
  Signature checked = signature;
  return BCryptVerifySignature(owned.get(), nullptr, hash.data(), hash.size(), checked.data(),
                               checked.size(), 0) >= 0;
}

}  // namespace platform
