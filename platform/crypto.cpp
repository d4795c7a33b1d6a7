/*
 * Computes SHA-256 digests and random identities through CNG, both given as hexadecimal text. A
 * Sha256 acquires its handles in the constructor; the user checks ready(), feeds the data with
 * add() and calls finish() once at the end, as sha256Hex does.
 */
#include "crypto.h"

#include <algorithm>

#include "windows_api.h"

#include <bcrypt.h>

namespace platform {
namespace {

// Bytes in lowercase hexadecimal digits, two a byte.
std::string hexDigits(const UCHAR* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    // The high half comes first: 0xA7 gives "a7".
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace

Sha256::Sha256() {
  if (BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    algorithm_ = nullptr;
    return;
  }
  // hash_ is null when either step failed, which ready() reports; the destructor still closes a
  // provider that did open.
  if (BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0) != 0) hash_ = nullptr;
}

Sha256::~Sha256() {
  if (hash_ != nullptr) BCryptDestroyHash(hash_);
  if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
}

bool Sha256::add(const void* data, std::size_t size) {
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  // BCrypt takes a ULONG's worth at a time.
  while (size > 0) {
    // At most 1 GiB a pass: 2.5 GiB goes in as 1, 1 and 0.5.
    const ULONG part = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (BCryptHashData(hash_, bytes, part, 0) != 0) return false;
    bytes += part;
    size -= part;
  }
  return true;
}

std::string Sha256::finish() {
  UCHAR digest[32];
  if (BCryptFinishHash(hash_, digest, sizeof digest, 0) != 0) return {};
  return hexDigits(digest, sizeof digest);
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 hash;
  if (!hash.ready() || !hash.add(bytes.data(), bytes.size())) return {};
  return hash.finish();
}

std::string randomIdentity() {
  UCHAR bytes[16];
  // This flag requires the algorithm handle to be null.
  if (BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
    return {};
  return hexDigits(bytes, sizeof bytes);
}

}  // namespace platform
