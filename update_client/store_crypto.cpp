/*
 * Connects update_store's hash and signature callbacks to the platform's CNG code; if the
 * algorithm fails to open, both callbacks stay unset and error_ holds the status.
 */
#include "store_crypto.h"

#include "crypto.h"

namespace update_client {
namespace {

update_store::Sha256 sha256Bytes(std::string_view bytes) {
  const auto digest = update_store::fromHex<32>(platform::sha256Hex(bytes));
  return digest ? *digest : update_store::Sha256{};
}

}  // namespace

StoreCrypto::StoreCrypto() {
  if (ecdsa_.openStatus() != 0) {
    error_.code = UcCode::system;
    error_.operation = "BCryptOpenAlgorithmProvider";
    error_.path = "ECDSA_P256";
    error_.system_error = ecdsa_.openStatus();
    return;
  }
  crypto_.sha256 = &sha256Bytes;
  // The callback holds this object's address, so it must not be called after the object is gone.
  crypto_.verify = [this](const update_store::PublicKey& key, std::string_view bytes,
                          const update_store::SignatureBytes& signature) {
    return ecdsa_.verify(key, sha256Bytes(bytes), signature);
  };
}

StoreCrypto::~StoreCrypto() = default;

}  // namespace update_client
