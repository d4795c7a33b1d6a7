// The system's cryptography (CNG, in BCrypt): a system DLL, so that a program that hashes still
// imports nothing else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// One SHA-256 computation, fed in parts.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False when the system offers no SHA-256: nothing can be added then.
  bool ready() const { return hash_ != nullptr; }
  bool add(const void* data, std::size_t size);
  // The digest in 64 lowercase hexadecimal digits; empty when the system cannot give it.
  std::string finish();

 private:
  void* algorithm_ = nullptr;
  void* hash_ = nullptr;
};

// The SHA-256 of `bytes` in 64 lowercase hexadecimal digits; empty when the system cannot give it.
std::string sha256Hex(std::string_view bytes);

// 32 random hexadecimal digits from the system's generator; empty when it offers none.
std::string randomIdentity();

}  // namespace platform
