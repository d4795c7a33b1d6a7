// Signatures checked with the system's cryptography (CNG, in BCrypt): ECDSA on the P-256 curve,
// with public keys and signatures in the raw forms that CNG takes.
#pragma once

#include <array>
#include <cstdint>

namespace platform {

// CNG's ECDSA P-256 algorithm, opened once and used for any number of checks.
class EcdsaP256 {
 public:
  using PublicKey = std::array<std::uint8_t, 64>;  // X‖Y
  using Digest = std::array<std::uint8_t, 32>;     // a SHA-256
  using Signature = std::array<std::uint8_t, 64>;  // r‖s

  EcdsaP256();
  ~EcdsaP256();
  EcdsaP256(const EcdsaP256&) = delete;
  EcdsaP256& operator=(const EcdsaP256&) = delete;

  // 0 when the algorithm is open; otherwise the NTSTATUS of BCryptOpenAlgorithmProvider.
  std::uint32_t openStatus() const { return open_status_; }
  // Whether `signature` is the key's signature over `digest`; false for a key that CNG does not
  // import (not a point of the curve).
  bool verify(const PublicKey& key, const Digest& digest, const Signature& signature) const;

 private:
  void* algorithm_ = nullptr;
  std::uint32_t open_status_ = 0;
};

}  // namespace platform
