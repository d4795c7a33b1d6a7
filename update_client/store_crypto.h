// The release store's cryptography on Windows' own CNG (bcrypt.dll), through the platform layer:
// ECDSA P-256 over SHA-256, for update_store's checks.
#pragma once

#include "signature.h"
#include "store_format.h"
#include "update_client.h"

namespace update_client {

// CNG's ECDSA P-256 algorithm, opened once for a check, and the SHA-256 of the library.
class StoreCrypto {
 public:
  StoreCrypto();
  ~StoreCrypto();
  StoreCrypto(const StoreCrypto&) = delete;
  StoreCrypto& operator=(const StoreCrypto&) = delete;

  // system, with BCryptOpenAlgorithmProvider's status, when the system offers no ECDSA P-256.
  UcError error() const { return error_; }
  // Valid while this object lives, and only when error() is ok.
  const update_store::Crypto& crypto() const { return crypto_; }

 private:
  platform::EcdsaP256 ecdsa_;
  UcError error_;
  update_store::Crypto crypto_;
};

}  // namespace update_client
