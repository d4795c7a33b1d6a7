// A release store at an http:// or https:// URL: its files read up to their bounds, and the
// objects of a release downloaded into the installation's download cache, each transfer resumed
// with a range where the cache ends and each object checked by size and SHA-256 before it is
// kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client_calls.h"
#include "fetch_rules.h"
#include "http.h"

namespace update_client {

class HttpStore {
 public:
  HttpStore(HttpUrl url, const FetchSettings& settings);

  // The session, with the system's proxy settings and the timeouts.
  UcError open();
  // A file of the store ("channels/stable") up to `bound` bytes into *bytes; one with more is
  // refused with `over` and `why`, read no further.
  UcError read(const std::string& file, std::uint64_t bound, UcCode over, const std::string& why,
               std::string* bytes);
  // The objects of `files` into the folder `cache`, resuming what it holds; objects of other
  // releases are removed from it. The progress callback hears of every read.
  UcError download(const std::wstring& installation_folder, const std::wstring& cache,
                   std::span<const update_store::ManifestFile> files);

  class Sink;
  struct Progress;

 private:
  struct Attempt;
  UcError transfer(const std::string& file, std::uint64_t limit, const UcError& over, Sink& sink,
                   Progress* progress);
  platform::HttpTimeouts timeouts() const;
  Attempt attempt(const HttpUrl& url, std::uint64_t limit, const UcError& over, Sink& sink,
                  Progress* progress);
  UcError downloadObject(const std::wstring& cache, const update_store::ManifestFile& file,
                         Progress* progress);

  HttpUrl url_;
  FetchSettings settings_;
  platform::UniqueInternet session_;
  std::vector<char> buffer_;
};

// The path of an object in the download cache.
std::wstring cachedObject(const std::wstring& cache, const update_store::ManifestFile& file);

}  // namespace update_client
