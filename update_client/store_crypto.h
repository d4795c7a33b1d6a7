// The release store's cryptography on Windows' own CNG (bcrypt.dll): ECDSA P-256 over SHA-256,
// for update_store's checks. No windows.h here: the handles stay inside store_crypto.cpp.
#pragma once

#include <cstdint>
#include <memory>

#include "store_format.h"
#include "update_client.h"

namespace update_client {

struct StoreCryptoProvider;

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
  std::unique_ptr<StoreCryptoProvider> provider_;
  UcError error_;
  update_store::Crypto crypto_;
};

}  // namespace update_client
