#include "store_crypto.h"

// windows.h before bcrypt.h, which needs its types.
#include "client_win32.h"

#include <bcrypt.h>

#include <cstring>
#include <vector>

namespace update_client {

namespace {

bool succeeded(NTSTATUS status) { return status >= 0; }

// Owns a CNG key.
class UniqueKey {
 public:
  UniqueKey() = default;
  UniqueKey(const UniqueKey&) = delete;
  UniqueKey& operator=(const UniqueKey&) = delete;
  ~UniqueKey() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  BCRYPT_KEY_HANDLE* out() { return &handle_; }
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

update_store::Sha256 sha256Bytes(std::string_view bytes) {
  const auto digest = update_store::fromHex<32>(sha256Of(bytes.data(), bytes.size()));
  return digest ? *digest : update_store::Sha256{};
}

}  // namespace

// Owns CNG's ECDSA P-256 algorithm.
struct StoreCryptoProvider {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  ~StoreCryptoProvider() {
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }

  // Whether `signature` (r‖s) is the key's signature over the SHA-256 of `bytes`.
  bool verify(const update_store::PublicKey& key, std::string_view bytes,
              const update_store::SignatureBytes& signature) const {
    // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + key.size());
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, key.data(), key.size());
    UniqueKey imported;
    if (!succeeded(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, imported.out(),
                                       blob.data(), static_cast<ULONG>(blob.size()), 0))) {
      return false;
    }
    update_store::Sha256 digest = sha256Bytes(bytes);
    update_store::SignatureBytes copy = signature;
    return succeeded(BCryptVerifySignature(imported.get(), nullptr, digest.data(),
                                           static_cast<ULONG>(digest.size()), copy.data(),
                                           static_cast<ULONG>(copy.size()), 0));
  }
};

StoreCrypto::StoreCrypto() : provider_(std::make_unique<StoreCryptoProvider>()) {
  const NTSTATUS status =
      BCryptOpenAlgorithmProvider(&provider_->algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (!succeeded(status)) {
    provider_->algorithm = nullptr;
    error_.code = UcCode::system;
    error_.operation = "BCryptOpenAlgorithmProvider";
    error_.path = "ECDSA_P256";
    error_.system_error = static_cast<std::uint32_t>(status);
    return;
  }
  crypto_.sha256 = &sha256Bytes;
  const StoreCryptoProvider* provider = provider_.get();
  crypto_.verify = [provider](const update_store::PublicKey& key, std::string_view bytes,
                              const update_store::SignatureBytes& signature) {
    return provider->verify(key, bytes, signature);
  };
}

StoreCrypto::~StoreCrypto() = default;

}  // namespace update_client
