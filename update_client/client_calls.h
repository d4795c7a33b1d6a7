// The library's calls, each the whole of one call of the C interface: update_client_c.cpp checks
// the caller's arguments (handles there, text UTF-8, structs large enough) and converts what goes
// in and out; these take the decisions. Their arguments are valid when they are called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store_format.h"
#include "update_client.h"

namespace update_client {

// What the application asks at its start (uc_at_start).
UcAtStart atStart(UcInstallation* installation);
// The launcher started again for the operation left by a failed run (uc_retry).
UcStarted retry(UcInstallation* installation);
// The launcher started for the rollback of a failed update (uc_rollback).
UcStarted rollBack(UcInstallation* installation, const std::vector<std::string>& blocking_files);
// The kept backup put back by the launcher (uc_downgrade).
UcStarted downgrade(UcInstallation* installation, const std::vector<std::string>& blocking_files);
// The launcher started for `operation` at the application's asking (uc_start_launcher).
UcStarted startAskedLauncher(UcInstallation* installation, UcOperation operation);

// A staging begun (uc_begin_replacing); `replaced` may be null.
UcError beginStaging(UcInstallation* installation, UcStaging** staging, UcReplaced* replaced);
// A file staged from memory (uc_add_file) or from a file on disk (uc_add_file_from).
UcError stageFile(UcStaging* staging, const std::string& entry, const void* data,
                  std::size_t data_size, const std::string& sha256);
UcError stageFileFrom(UcStaging* staging, const std::string& entry, const std::wstring& source_file,
                      std::uint64_t size, const std::string& sha256);
// The staging committed, and freed when that succeeds (uc_commit).
UcError commit(UcStaging* staging, const UcCommitOptions& options);
// The staging's files removed, and the staging freed (uc_abandon).
UcError abandon(UcStaging* staging);

// How a store at a URL is fetched (uc_fetch_options); a time of 0 is no limit.
struct FetchSettings {
  std::uint32_t connect_timeout_ms = 30000;
  std::uint32_t stall_timeout_ms = 60000;
  std::uint32_t min_bytes_per_second = 1024;
  std::uint32_t rate_window_ms = 60000;
  std::uint32_t retries = 3;
  std::uint32_t retry_delay_ms = 1000;
  std::uint32_t max_redirects = 5;
  uc_progress_callback progress = nullptr;
  void* progress_context = nullptr;
};

// What the application trusts and asks of a release store.
struct StoreOptions {
  std::vector<update_store::PublicKey> root_keys;
  std::string product;
  std::string channel;
  std::optional<std::uint64_t> own_release;
  FetchSettings fetch;
};
struct StoreCheck {
  UcError error;
  bool has_update = false;
  bool manifest_read = false;  // version, notes and the entries to fetch are known
  std::uint64_t release = 0;
  std::string version;
  std::vector<std::string> notes;
  std::uint64_t fetch_count = 0;
  std::uint64_t fetch_size = 0;
  std::optional<std::uint64_t> installed_release;  // the one compared with, when known
  update_store::NotOffered not_offered = update_store::NotOffered::none;
};
// The release store in the folder `store` checked for the channel's newest release
// (uc_check_store).
StoreCheck checkStore(UcInstallation* installation, const std::wstring& store,
                      const StoreOptions& options);
// The store checked again, and the objects of its new release downloaded into the download
// cache (uc_fetch_from_store); a store in a folder has none to download.
StoreCheck fetchFromStore(UcInstallation* installation, const std::wstring& store,
                          const StoreOptions& options);
// The store checked again, and its release staged and committed when it is new
// (uc_stage_from_store); from a URL, after fetchFromStore's download.
StoreCheck stageFromStore(UcInstallation* installation, const std::wstring& store,
                          const StoreOptions& options);

// The sentence of an error, for a log or a message box (uc_error_text).
std::string errorText(const UcError& error);

}  // namespace update_client
