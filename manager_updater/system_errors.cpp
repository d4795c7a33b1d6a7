/*
 * Compares an error number, and in one case attribute bits, with named constants; keeps no state
 * and makes no system call.
 */
#include "system_errors.h"

namespace updater::system_errors {

bool posixDeleteUnavailable(std::uint32_t code) {
  return code == kInvalidParameter || code == kInvalidFunction || code == kNotSupported;
}

bool readOnlyStandsInTheWay(std::uint32_t code, std::uint32_t attributes) {
  // Other attribute bits do not matter.
  return code == kAccessDenied && (attributes & kReadOnlyAttribute) &&
         !(attributes & kDirectoryAttribute);
}

bool managerFileMissing(std::uint32_t code) {
  return code == kFileNotFound || code == kPathNotFound;
}

}  // namespace updater::system_errors
