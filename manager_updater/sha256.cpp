/*
 * Hashes a byte string with the system's BCrypt provider and spells the digest in hexadecimal.
 * Each BCrypt handle passes to a unique_ptr as soon as it is created, so the early returns release
 * what was opened.
 */
#include "sha256.h"

#include <memory>

#include "win32_result.h"

#include <bcrypt.h>

namespace updater {
namespace {

struct AlgorithmCloser {
  void operator()(void* algorithm) const { ::BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct HashDestroyer {
  void operator()(void* hash) const { ::BCryptDestroyHash(hash); }
};

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  BCRYPT_ALG_HANDLE opened = nullptr;
  if (BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return {};
  const std::unique_ptr<void, AlgorithmCloser> algorithm(opened);
  BCRYPT_HASH_HANDLE created = nullptr;
  if (BCryptCreateHash(opened, &created, nullptr, 0, nullptr, 0, 0) != 0) return {};
  // Declared after the algorithm, so destroyed before it: the hash object goes before its provider
  // is closed.
  const std::unique_ptr<void, HashDestroyer> hash(created);
  UCHAR digest[32];
  if (BCryptHashData(created, reinterpret_cast<UCHAR*>(const_cast<char*>(bytes.data())),
                     static_cast<ULONG>(bytes.size()), 0) != 0 ||
      BCryptFinishHash(created, digest, sizeof digest, 0) != 0) {
    return {};
  }
  std::string text;
  for (const UCHAR byte : digest) {
    // High half first: 0xA7 gives "a7".
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 15];
  }
  return text;
}

}  // namespace updater
