// The library's handles, behind the opaque types of its interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "handle.h"
#include "update_client.h"

struct UcInstallation {
  std::wstring folder;  // absolute, without a trailing separator
  // The application's handle and each staging begun in it: the last to let go frees it, so that
  // a staging outlives an early ucClose.
  std::atomic<std::uint32_t> holders{1};
};

namespace update_client {
// Lets go of one hold on the installation; the last frees it.
void releaseInstallation(UcInstallation* installation);
}  // namespace update_client

struct UcStaging {
  // Holds the installation for as long as the staging lives.
  explicit UcStaging(UcInstallation* held) : installation(held) { ++installation->holders; }
  ~UcStaging() { update_client::releaseInstallation(installation); }
  UcStaging(const UcStaging&) = delete;
  UcStaging& operator=(const UcStaging&) = delete;

  UcInstallation* installation = nullptr;
  platform::UniqueFile lock;
  std::string list;  // the entries added, one a line
  std::vector<std::string> entries;
  std::set<std::string> keys;  // destination keys, to refuse a repeated destination
  UcError failed;              // the first file that could not be added: no commit then
  // What the backup records of the release that it puts back (store::backupReleaseText); "" for a
  // staging not from a release store.
  std::string backup_release;
};
