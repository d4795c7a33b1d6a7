// What went wrong, formed into a line only when it is written: the operation, the path, and the
// system's error number or a fixed text.
#pragma once

#include <expected>
#include <string>

namespace publisher {

struct Failure {
  std::string op;        // open, write, rename, verify, ...
  std::string path;      // the file concerned; empty when none
  int error_number = 0;  // errno, 0 when `detail` says why
  std::string detail;
};

template <typename Value>
using Result = std::expected<Value, Failure>;
using Status = std::expected<void, Failure>;

inline std::unexpected<Failure> systemFailure(std::string op, std::string path, int error_number) {
  return std::unexpected(Failure{std::move(op), std::move(path), error_number, {}});
}
inline std::unexpected<Failure> fixedFailure(std::string op, std::string path, std::string detail) {
  return std::unexpected(Failure{std::move(op), std::move(path), 0, std::move(detail)});
}

// "op path: message".
std::string failureText(const Failure& failure);

}  // namespace publisher
