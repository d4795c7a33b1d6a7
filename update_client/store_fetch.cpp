/*
 * Fetches a release's files over HTTP into memory or into a cache that survives interruption. Both
 * read and download go through transfer, which repeats attempt while a failure may pass; attempt
 * follows redirects and streams one response into a Sink. The sink's size ties them together: it
 * is the offset asked for, the resume point after a failure and the progress reported. download
 * prunes the cache, checks the disk space and has downloadObject fetch, hash and rename what is
 * missing. open must succeed first, because the requests use its session.
 */
#include "store_fetch.h"

#include <set>

#include "client_files.h"
#include "folder_listing.h"
#include "text.h"

namespace update_client {
namespace {

namespace store = update_store;

constexpr std::size_t kReadSize = 64 * 1024;
constexpr char kPartSuffix[] = ".part";
constexpr std::uint64_t kResetsRetries = 64 * 1024;

UcError fetchError(UcCode code, const HttpUrl& url, std::string found) {
  return errorAt(code, urlText(url), std::move(found));
}

// Objects are named by their content's digest, so the name is also what downloadObject compares
// the finished file with.
std::string objectName(const store::ManifestFile& file) { return store::toHex(file.sha256); }

platform::HttpTarget target(const HttpUrl& url) {
  return {url.https, toWide(url.host), url.port, toWide(url.path)};
}

// A missing file counts as 0 bytes, so callers that must tell it from an empty file also ask
// pathExists.
std::uint64_t fileSize(const std::wstring& path) { return regularFileSize(path).value_or(0); }

// Where an object comes in until it is checked.
std::wstring partOf(const std::wstring& cache, const store::ManifestFile& file) {
  return joinPath(cache, objectName(file) + kPartSuffix);
}

}  // namespace

// Where a transfer's bytes go: a text in memory or a file of the cache.
class HttpStore::Sink {
 public:
  virtual ~Sink() = default;
  virtual std::uint64_t size() const = 0;
  virtual UcError restart() = 0;
  virtual UcError append(const char* data, std::size_t size) = 0;
};

// The bytes of the objects to download, done and to do, and whom to tell.
struct HttpStore::Progress {
  std::uint64_t done_before = 0;  // of the objects before the one that comes
  std::uint64_t total = 0;
  uc_progress_callback callback = nullptr;
  void* context = nullptr;

  bool cancelled(std::uint64_t done) const {
    // A nonzero return from the callback cancels; without a callback nothing does. `done` is the
    // current object's size so far, so bytes resumed from the cache count as well.
    return callback != nullptr && callback(context, done_before + done, total) != 0;
  }
};

// One request's outcome: whether another attempt may do better.
struct HttpStore::Attempt {
  UcError error;
  // True when the same request may succeed later; transfer gives up at once when it is false.
  bool passing = false;
};

namespace {

class TextSink final : public HttpStore::Sink {
 public:
  // The caller's string must outlive the sink. Clearing it here makes the first request start at
  // offset 0.
  explicit TextSink(std::string* bytes) : bytes_(bytes) { bytes_->clear(); }
  std::uint64_t size() const override { return bytes_->size(); }
  UcError restart() override {
    bytes_->clear();
    return {};
  }
  UcError append(const char* data, std::size_t size) override {
    bytes_->append(data, size);
    return {};
  }

 private:
  std::string* bytes_;
};

// A file of the cache, written from its end.
class FileSink final : public HttpStore::Sink {
 public:
  explicit FileSink(std::wstring path) : path_(std::move(path)) {}
  UcError open() {
    // OPEN_ALWAYS keeps the bytes of an earlier call, which is what makes resuming possible. Write
    // sharing is not granted, so a second writer cannot open the same part meanwhile.
    file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return systemError("open", path_, GetLastError());
    LARGE_INTEGER end{};
    // Moving to the end does two jobs: it yields the size to resume from and puts the following
    // writes after the bytes already there.
    if (!SetFilePointerEx(file_.get(), LARGE_INTEGER{}, &end, FILE_END)) {
      return systemError("seek", path_, GetLastError());
    }
    size_ = static_cast<std::uint64_t>(end.QuadPart);
    return {};
  }
  std::uint64_t size() const override { return size_; }
  UcError restart() override {
    // SetEndOfFile cuts at the current position, so the pointer has to go to the beginning first.
    if (SetFilePointerEx(file_.get(), LARGE_INTEGER{}, nullptr, FILE_BEGIN) == 0 ||
        !SetEndOfFile(file_.get())) {
      return systemError("write", path_, GetLastError());
    }
    size_ = 0;
    return {};
  }
  UcError append(const char* data, std::size_t size) override {
    DWORD written = 0;
    if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) ||
        written != size) {
      return systemError("write", path_, GetLastError());
    }
    size_ += size;
    return {};
  }
  void close() { file_.reset(); }

 private:
  std::wstring path_;
  UniqueFile file_;
  std::uint64_t size_ = 0;
};

}  // namespace

// The one buffer and session serve each request in turn, so an HttpStore can carry one transfer at
// a time.
HttpStore::HttpStore(HttpUrl url, const FetchSettings& settings)
    : url_(std::move(url)), settings_(settings), buffer_(kReadSize) {}

platform::HttpTimeouts HttpStore::timeouts() const {
  return {settings_.connect_timeout_ms, settings_.stall_timeout_ms};
}

UcError HttpStore::open() {
  const platform::HttpFailure failure = platform::openHttpSession(timeouts(), &session_);
  if (failure.ok()) return {};
  UcError error = fetchError(UcCode::fetch_connection, url_, {});
  error.operation = failure.function;
  error.system_error = failure.error;
  return error;
}

HttpStore::Attempt HttpStore::attempt(const HttpUrl& url, std::uint64_t limit, const UcError& over,
                                      Sink& sink, Progress* progress) {
  // Turns a transport failure into an Attempt. A timeout while sending the request is reported as
  // a failed connection with the connect limit, a later one as a stall with the stall limit.
  const auto failed = [&](const platform::HttpFailure& failure, const HttpUrl& at) {
    Attempt result{fetchError(UcCode::fetch_connection, at, {}),
                   isPassingTransferError(failure.error)};
    // Wine gives the socket's own timeout.
    if (failure.error == ERROR_WINHTTP_TIMEOUT || failure.error == WSAETIMEDOUT) {
      result.error.code = UcCode::fetch_timeout;
      const bool connecting = std::string_view(failure.function) == "WinHttpSendRequest";
      result.error.found =
          connecting
              ? "no connection within " + std::to_string(settings_.connect_timeout_ms) + " ms"
              : "no byte for " + std::to_string(settings_.stall_timeout_ms) + " ms";
    }
    result.error.operation = failure.function;
    result.error.system_error = failure.error;
    return result;
  };
  HttpUrl at = url;
  platform::HttpExchange exchange;
  for (std::uint32_t hops = 0;; ++hops) {
    // Each hop asks again from the sink's end, since a redirect brings no bytes for the sink and
    // the final server must see the same offset.
    const platform::HttpFailure sent =
        platform::sendHttpGet(session_.get(), target(at), sink.size(), timeouts(), &exchange);
    if (!sent.ok()) return failed(sent, at);
    if (!isRedirect(exchange.response.status)) break;
    // With max_redirects at 5, five redirects are followed and a sixth is refused, so at most six
    // requests go out. The refusal is not passing, because a loop would only repeat itself.
    if (hops == settings_.max_redirects) {
      return {fetchError(UcCode::fetch_redirect, at,
                         "more than " + std::to_string(settings_.max_redirects) + " redirects"),
              false};
    }
    const Redirected next = redirectTarget(at, exchange.response.location);
    switch (next.refusal) {
      case RedirectRefusal::none:
        at = next.url;
        // This continues the for loop, not the switch: the next request goes to the new location
        // and the hop is counted.
        continue;
      case RedirectRefusal::https_to_http:
        return {fetchError(UcCode::fetch_redirect, at,
                           "from HTTPS to HTTP: " + exchange.response.location),
                false};
      case RedirectRefusal::not_http:
        return {fetchError(UcCode::fetch_redirect, at,
                           "to another scheme: " + exchange.response.location),
                false};
      case RedirectRefusal::unparsable:
        return {fetchError(UcCode::fetch_redirect, at,
                           "to an unreadable location: \"" + exchange.response.location + "\""),
                false};
    }
  }
  const platform::HttpResponse& response = exchange.response;
  // Past this point the sink must end exactly where the body begins. A 206 must continue at the
  // sink's size, while a 200 empties the sink first; otherwise old and new bytes would mix.
  if (response.status == 206) {
    const std::optional<ContentRange> range = parseContentRange(response.content_range);
    if (!range || range->first != sink.size()) {
      // Not the bytes asked for: the next attempt asks for the whole.
      if (UcError error = sink.restart(); !error.ok()) return {error, false};
      return {fetchError(UcCode::fetch_http_status, at,
                         "HTTP 206 with Content-Range \"" + response.content_range + "\""),
              true};
    }
  } else if (response.status == 200) {
    // A server that ignores the range sends the whole object again.
    if (UcError error = sink.restart(); !error.ok()) return {error, false};
  } else if (response.status == 416) {
    // The cache holds more than the server's file: start it again.
    if (UcError error = sink.restart(); !error.ok()) return {error, false};
    return {fetchError(UcCode::fetch_http_status, at, "HTTP 416"), true};
  } else {
    return {fetchError(UcCode::fetch_http_status, at, "HTTP " + std::to_string(response.status)),
            isPassingStatus(response.status)};
  }

  // The window starts anew with each attempt, so retry pauses do not count as slow transfer.
  RateWindow rate(settings_.min_bytes_per_second, settings_.rate_window_ms, GetTickCount64());
  std::uint64_t received = 0;
  for (;;) {
    std::uint32_t read = 0;
    if (const platform::HttpFailure failure =
            platform::readHttpBody(exchange.request.get(), buffer_.data(),
                                   static_cast<std::uint32_t>(buffer_.size()), &read);
        !failure.ok()) {
      return failed(failure, at);
    }
    if (read == 0) break;
    // This cannot wrap below zero: read starts with an empty sink, downloadObject calls only with
    // a part below the limit, and appends are cut to the room left.
    const std::uint64_t room = limit - sink.size();
    if (read > room) {
      // With 10 bytes of room and a read of 50, ten are stored and `over` is returned. A body of
      // exactly the limit passes, because the next read gives 0.
      if (UcError error = sink.append(buffer_.data(), static_cast<std::size_t>(room));
          !error.ok()) {
        return {error, false};
      }
      return {over, false};
    }
    if (UcError error = sink.append(buffer_.data(), read); !error.ok()) return {error, false};
    received += read;
    // Asked after the append, so the callback hears of the new bytes and a cancelled part keeps
    // them for the next call to resume.
    if (progress != nullptr && progress->cancelled(sink.size())) {
      return {fetchError(UcCode::cancelled, at, "by the progress callback"), false};
    }
    if (!rate.fastEnough(read, GetTickCount64())) {
      return {fetchError(UcCode::fetch_timeout, at,
                         "fewer than " + std::to_string(settings_.min_bytes_per_second) +
                             " bytes a second over " + std::to_string(settings_.rate_window_ms) +
                             " ms"),
              false};
    }
  }
  // The length is that of this response, not of the object, hence `received` and not the sink's
  // size. With 40,000 of 100,000 bytes cached, a 206 announces 60,000, and ending at 59,000 is a
  // cut.
  if (response.has_length && received < response.content_length) {
    UcError error = fetchError(UcCode::fetch_connection, at,
                               "cut after " + std::to_string(received) + " of " +
                                   std::to_string(response.content_length) + " bytes");
    // The read itself reported a normal end, so the error is filled in as a lost connection would
    // be; it is passing, and the next attempt resumes.
    error.operation = "WinHttpReadData";
    error.system_error = ERROR_WINHTTP_CONNECTION_ERROR;
    return {error, true};
  }
  return {};
}

UcError HttpStore::transfer(const std::string& file, std::uint64_t limit, const UcError& over,
                            Sink& sink, Progress* progress) {
  const HttpUrl url = fileUrl(url_, file);
  for (std::uint32_t failures = 0;;) {
    // Measured before the attempt to judge its gain: growing from 100,000 to 165,536 bytes or more
    // clears the failure count.
    const std::uint64_t before = sink.size();
    Attempt result = attempt(url, limit, over, sink, progress);
    if (result.error.ok() || !result.passing) return result.error;
    // An attempt that brought a good part of an object (a connection cut halfway) resumes with
    // the count started again; one that brought a few bytes and stalled counts.
    if (sink.size() >= before + kResetsRetries) failures = 0;
    // The comparison uses the count before it grows, so with 3 retries and no reset the fourth
    // failure returns, after three pauses.
    if (failures++ == settings_.retries) return result.error;
    Sleep(settings_.retry_delay_ms);
  }
}

UcError HttpStore::read(const std::string& file, std::uint64_t bound, UcCode over,
                        const std::string& why, std::string* bytes) {
  // On failure *bytes can hold a partial text. Without a Progress this transfer is neither
  // reported nor cancellable by the callback.
  TextSink sink(bytes);
  return transfer(file, bound, errorAt(over, file, why), sink, nullptr);
}

std::wstring cachedObject(const std::wstring& cache, const update_store::ManifestFile& file) {
  return joinPath(cache, objectName(file));
}

UcError HttpStore::downloadObject(const std::wstring& cache, const store::ManifestFile& file,
                                  Progress* progress) {
  const std::string name = objectName(file);
  const std::string object = "objects/" + name;
  const std::wstring kept = joinPath(cache, name);
  const std::wstring part = partOf(cache, file);
  const UcError over = errorAt(UcCode::store_mismatch, object,
                               "more than the " + std::to_string(file.size) +
                                   " bytes that the manifest names for " + file.entry);
  // Bytes other than the manifest's are fetched once more from the start, then refused.
  for (int pass = 0;; ++pass) {
    // On the second pass the part has been removed, so the sink starts empty. This gives one clean
    // transfer to a part whose resumed beginning was wrong.
    FileSink sink(part);
    if (UcError error = sink.open(); !error.ok()) return error;
    // A whole object left by a call ended before its check needs no transfer.
    if (sink.size() < file.size) {
      if (UcError error = transfer(object, file.size, over, sink, progress); !error.ok()) {
        sink.close();
        // A part that outgrew the manifest's size is useless and goes, while after other errors it
        // stays to be resumed. The removal's own result is dropped in favour of the first error.
        if (error.code == UcCode::store_mismatch) (void)removeAll(part);
        return error;
      }
    }
    // The writer's handle is closed before the part is hashed, renamed or removed.
    sink.close();
    std::uint64_t size = 0;
    std::string sha256;
    if (UcError error = hashFile(part, &size, &sha256); !error.ok()) return error;
    // Size and digest must both match before the part takes its final name, so a name without the
    // suffix marks a checked object.
    if (size == file.size && sha256 == name) return renamePath(part, kept);
    // Removed before either outcome, so the next pass, or the next call after a refusal, does not
    // resume wrong bytes.
    if (UcError error = removeAll(part); !error.ok()) return error;
    if (pass == 1) {
      return errorAt(UcCode::store_mismatch, object,
                     "SHA-256 " + sha256 + " and size " + std::to_string(size) +
                         " after two transfers, the manifest names " + name + " and " +
                         std::to_string(file.size) + " for " + file.entry);
    }
  }
}

UcError HttpStore::download(const std::wstring& installation_folder, const std::wstring& cache,
                            std::span<const store::ManifestFile> files) {
  if (!isFolder(cache)) {
    // The last name is a placeholder: the folders above it are created, and the lowest of these is
    // the cache itself.
    if (UcError error = createParentFolders(joinPath(cache, "x")); !error.ok()) return error;
  }
  // What this release does not need goes: the cache holds one release at a time.
  std::set<std::wstring> needed;
  for (const store::ManifestFile& file : files) {
    // Both the finished name and the part name are kept, so cleaning does not throw away what can
    // be resumed.
    needed.insert(toWide(objectName(file)));
    needed.insert(toWide(objectName(file) + kPartSuffix));
  }
  const platform::FolderListing listing = platform::listFolder(cache);
  if (listing.code != 0) return systemError("list", cache, listing.code);
  for (const platform::FolderEntry& entry : listing.entries) {
    if (needed.count(entry.name) > 0) continue;
    if (UcError error = removeAll(joinPath(cache, toUtf8(entry.name))); !error.ok()) return error;
  }

  Progress progress{0, 0, settings_.progress, settings_.progress_context};
  std::uint64_t done = 0;
  std::vector<const store::ManifestFile*> to_fetch;
  for (const store::ManifestFile& file : files) {
    progress.total += file.size;
    const std::wstring kept = cachedObject(cache, file);
    // pathExists matters for an object of 0 bytes, since a missing file also has fileSize 0. The
    // digest is not computed again here; it was checked before the rename.
    if (pathExists(kept) && fileSize(kept) == file.size) {
      done += file.size;
      continue;
    }
    const std::wstring part = partOf(cache, file);
    const std::uint64_t partial = fileSize(part);
    // A part longer than the object cannot be resumed. One of equal length counts as done but is
    // still queued, so that downloadObject checks and renames it.
    if (partial > file.size) {
      if (UcError error = removeAll(part); !error.ok()) return error;
    } else {
      done += partial;
    }
    to_fetch.push_back(&file);
  }
  // The download, and the staging's copy of every object, in the installation's volume.
  ULARGE_INTEGER free{};
  // The second argument receives the bytes available to the calling user, which a quota can make
  // smaller than the volume's free space.
  if (!GetDiskFreeSpaceExW(installation_folder.c_str(), &free, nullptr, nullptr)) {
    return systemError("GetDiskFreeSpaceEx", installation_folder, GetLastError());
  }
  // What is left to download plus one full copy: with a total of 200 and 70 already cached, 130 +
  // 200 = 330 bytes are needed.
  const std::uint64_t needed_bytes = progress.total - done + progress.total;
  if (free.QuadPart < needed_bytes) {
    UcError error =
        errorAt(UcCode::disk_space, toUtf8(installation_folder), std::to_string(free.QuadPart));
    error.expected = std::to_string(needed_bytes);
    return error;
  }
  // Reports the cached amount before the first transfer, and lets the callback cancel before
  // anything is fetched.
  if (progress.cancelled(done)) {
    return fetchError(UcCode::cancelled, url_, "by the progress callback");
  }
  for (const store::ManifestFile* file : to_fetch) {
    // `done` already includes this file's partial bytes, and the sink will report them again, so
    // they are taken out. With two files of 100 and parts of 40 and 30, done is 70: the first runs
    // from a base of 30 and ends at 130, the second from 100 and ends at 200.
    progress.done_before = done - fileSize(partOf(cache, *file));
    if (UcError error = downloadObject(cache, *file, &progress); !error.ok()) return error;
    done = progress.done_before + file->size;
  }
  return {};
}

}  // namespace update_client
