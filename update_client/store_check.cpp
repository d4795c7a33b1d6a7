// The check of a release store in a folder: each file read up to its bound, each step of the
// README's order refusing before the next reads anything, the decisions taken by store_format's
// pure functions with CNG's ECDSA plugged in. The library's state (the newest accepted key
// statement, the highest release accepted) is written only when the whole check passes.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "client_calls.h"
#include "client_files.h"
#include "client_rules.h"
#include "client_state.h"
#include "handles.h"
#include "installation_files.h"
#include "store_crypto.h"
#include "store_fetch.h"
#include "store_format.h"

namespace update_client {
namespace {

namespace store = update_store;

constexpr char kKeysState[] = ".update_client.keys";
constexpr char kKeysSignatureState[] = ".update_client.keys.sig";
constexpr char kReleasesState[] = ".update_client.releases";
// The installed release as last recorded, and the release of the staging last committed from a
// store with that staging's identity: it is installed once the library has seen that update
// finished (its note's confirmed identity).
constexpr char kInstalledState[] = ".update_client.release";
constexpr char kStagedState[] = ".update_client.staged_release";
// The release that a rollback or a downgrade undid: not offered again until a higher one is.
constexpr char kRolledBackState[] = ".update_client.rolled_back";
// The installation's files as the last check found them (KnownHashes).
constexpr char kHashesState[] = ".update_client.hashes";

bool startsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// A file that the parser refused: too large, an entry that the launcher's rules refuse (the
// parser's words for those lines), or not of the format.
UcError formatRefusal(const std::string& file, const store::FormatError& error) {
  UcCode code = UcCode::store_malformed;
  if (error.fault == store::FormatFault::too_large) {
    code = UcCode::store_too_large;
  } else if (error.fault == store::FormatFault::bad_value &&
             (startsWith(error.detail, "file: an entry") ||
              startsWith(error.detail, "blocking: not a file"))) {
    code = UcCode::store_entry_refused;
  }
  return errorAt(code, file, store::formatErrorText(error));
}

UcCode trustCode(store::TrustFault fault) {
  using F = store::TrustFault;
  switch (fault) {
    case F::none:
      return UcCode::ok;
    case F::wrong_product:
    case F::wrong_channel:
      return UcCode::store_other_product;
    case F::expired:
      return UcCode::store_expired;
    case F::replayed_statement:
      return UcCode::store_replayed_statement;
    case F::bad_signature:
      return UcCode::store_bad_signature;
    case F::not_signed:
    case F::retired_key:
    case F::new_root_not_signed:
      return UcCode::store_key_not_in_force;
    case F::older_than_installed:
    case F::older_than_accepted:
      return UcCode::store_rollback;
    case F::manifest_mismatch:
      return UcCode::store_mismatch;
    case F::statement_gap:
    case F::unknown_statement:
    case F::too_many_statements:
      return UcCode::store_malformed;
  }
  return UcCode::store_malformed;
}

UcError trustRefusal(const std::string& file, const store::TrustError& error) {
  if (error.ok()) return {};
  return errorAt(trustCode(error.fault), file, error.detail);
}

// At most `bound` bytes of a file into *bytes; a file with more is refused with `over` and
// `why`, unread beyond its bound.
UcError readBounded(const std::wstring& path, const std::string& file, std::uint64_t bound,
                    UcCode over, const std::string& why, std::string* bytes) {
  const UniqueFile handle(CreateFileW(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle) return systemError("open", path, GetLastError());
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, bound + 1 - bytes->size());
    DWORD read = 0;
    if (!ReadFile(handle.get(), buffer, static_cast<DWORD>(wanted), &read, nullptr)) {
      return systemError("read", path, GetLastError());
    }
    if (read == 0) return {};
    bytes->append(buffer, read);
    if (bytes->size() > bound) return errorAt(over, file, why);
  }
}

std::string overBound(std::uint64_t bound) { return "over " + std::to_string(bound) + " bytes"; }

// Where a store's files are read: a folder, or a URL.
struct StoreSource {
  std::wstring folder;
  HttpStore* http = nullptr;
};

// A file of the store, as readBounded reads one.
UcError readBounded(const StoreSource& source, const std::string& file, std::uint64_t bound,
                    UcCode over, const std::string& why, std::string* bytes) {
  if (source.http != nullptr) return source.http->read(file, bound, over, why, bytes);
  return readBounded(joinPath(source.folder, file), file, bound, over, why, bytes);
}

// A metadata file of the store up to its bound, and its signature file.
struct SignedFile {
  std::string bytes;
  store::SignatureFile signatures;
};

UcError readSigned(const StoreSource& source, const std::string& file, std::size_t bound,
                   SignedFile* read) {
  return readBounded(source, file, bound, UcCode::store_too_large, overBound(bound), &read->bytes);
}

UcError readSignatures(const StoreSource& source, const std::string& file, SignedFile* read) {
  const std::string name = file + ".sig";
  std::string bytes;
  if (UcError error =
          readBounded(source, name, store::kMaxSignatureFileBytes, UcCode::store_too_large,
                      overBound(store::kMaxSignatureFileBytes), &bytes);
      !error.ok()) {
    return error;
  }
  store::Parsed<store::SignatureFile> parsed = store::parseSignatureFile(bytes);
  if (!parsed.ok()) return formatRefusal(name, parsed.error);
  read->signatures = std::move(parsed.value);
  return {};
}

store::UtcTime utcNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the library keeps of a store: the newest key statement accepted and, for each channel,
// the highest release accepted.
struct StoreState {
  store::KeyStatement newest;
  std::map<std::string, std::uint64_t> highest;
};

UcError readState(const std::wstring& folder, const StoreOptions& options, StoreState* state) {
  state->newest = store::rootStatement(options.product, options.root_keys);
  std::string bytes;
  const std::wstring keys = joinPath(folder, kKeysState);
  if (pathExists(keys)) {
    if (UcError error =
            readBounded(keys, kKeysState, store::kMaxMetadataBytes, UcCode::store_too_large,
                        overBound(store::kMaxMetadataBytes), &bytes);
        !error.ok()) {
      return error;
    }
    store::Parsed<store::KeyStatement> held = store::parseKeyStatement(bytes);
    if (!held.ok()) return formatRefusal(kKeysState, held.error);
    // Another product's statement is not this application's trust.
    if (held.value.product == options.product) state->newest = std::move(held.value);
  }
  const std::wstring releases = joinPath(folder, kReleasesState);
  if (!pathExists(releases)) return {};
  if (UcError error =
          readBounded(releases, kReleasesState, store::kMaxMetadataBytes, UcCode::store_too_large,
                      overBound(store::kMaxMetadataBytes), &bytes);
      !error.ok()) {
    return error;
  }
  // Lines `channel<TAB>release`.
  for (std::size_t start = 0; start < bytes.size();) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line = std::string_view(bytes).substr(start, end - start);
    const std::size_t tab = line.find('\t');
    const auto number =
        tab == line.npos ? std::nullopt : store::parseNumber(line.substr(tab + 1), 1);
    if (!number) return errorAt(UcCode::store_malformed, kReleasesState, std::string(line));
    state->highest[std::string(line.substr(0, tab))] = *number;
    start = end + 1;
  }
  return {};
}

std::string releasesText(const std::map<std::string, std::uint64_t>& highest) {
  std::string text;
  for (const auto& [channel, release] : highest) {
    text += channel + "\t" + std::to_string(release) + "\n";
  }
  return text;
}

// The key statements after the newest accepted one up to `named`, each accepted in turn.
UcError readStatements(const StoreSource& source, std::uint64_t named, store::UtcTime now,
                       const store::Crypto& crypto, StoreState* state,
                       std::vector<store::KeyId>* retired, SignedFile* newest_file) {
  if (UcError error = trustRefusal("keys/" + std::to_string(named),
                                   store::statementsToRead(state->newest.number, named));
      !error.ok()) {
    return error;
  }
  for (std::uint64_t number = state->newest.number + 1; number <= named; ++number) {
    const std::string file = "keys/" + std::to_string(number);
    SignedFile read;
    if (UcError error = readSigned(source, file, store::kMaxMetadataBytes, &read); !error.ok()) {
      return error;
    }
    if (UcError error = readSignatures(source, file, &read); !error.ok()) return error;
    store::Parsed<store::KeyStatement> next = store::parseKeyStatement(read.bytes);
    if (!next.ok()) return formatRefusal(file, next.error);
    if (UcError error =
            trustRefusal(file, store::acceptStatement(state->newest, next.value, read.bytes,
                                                      read.signatures, now, crypto));
        !error.ok()) {
      return error;
    }
    for (const store::KeyId& id : store::retiredKeys(state->newest, next.value, crypto)) {
      retired->push_back(id);
    }
    state->newest = std::move(next.value);
    *newest_file = std::move(read);
  }
  return {};
}

// Whether the installation's file at `entry` differs from the manifest's: missing, another size
// or another SHA-256 (one that cannot be read is fetched too). A file whose size and last-write
// time are those recorded by an earlier check is not hashed again; `found` gets what is known now.
bool differs(const std::wstring& folder, const store::ManifestFile& file, const KnownHashes& known,
             KnownHashes* found) {
  const std::wstring path = joinPath(folder, file.entry);
  const std::optional<PathFacts> facts = pathFacts(path);
  if (!facts || facts->folder || facts->size != file.size) return true;
  KnownHash now;
  now.size = facts->size;
  now.written = facts->written;
  const auto recorded = known.find(file.entry);
  if (recorded != known.end() && recorded->second.size == now.size &&
      recorded->second.written == now.written) {
    now.sha256 = recorded->second.sha256;
  } else {
    std::uint64_t read = 0;
    if (!hashFile(path, &read, &now.sha256).ok()) return true;
  }
  (*found)[file.entry] = now;
  return now.sha256 != store::toHex(file.sha256);
}

// The manifest that the accepted channel file names, checked in the README's order.
UcError readManifest(const StoreSource& source, const store::Channel& channel,
                     const store::KeyStatement& newest, std::span<const store::KeyId> retired,
                     const store::ReleaseFacts& facts, const store::Crypto& crypto,
                     store::Manifest* manifest) {
  const std::string file = "releases/" + std::to_string(channel.release) + "/manifest";
  if (channel.manifest_size > store::kMaxManifestBytes) {
    return errorAt(UcCode::store_too_large, file,
                   "the channel file names " + std::to_string(channel.manifest_size) + " bytes, " +
                       overBound(store::kMaxManifestBytes));
  }
  SignedFile read;
  if (UcError error = readBounded(source, file, channel.manifest_size, UcCode::store_mismatch,
                                  "larger than the " + std::to_string(channel.manifest_size) +
                                      " bytes that the channel file names",
                                  &read.bytes);
      !error.ok()) {
    return error;
  }
  const store::Sha256 sha256 = crypto.sha256(read.bytes);
  if (sha256 != channel.manifest_sha256 || read.bytes.size() != channel.manifest_size) {
    return errorAt(UcCode::store_mismatch, file,
                   "SHA-256 " + store::toHex(sha256) + " and size " +
                       std::to_string(read.bytes.size()) + ", the channel file names " +
                       store::toHex(channel.manifest_sha256) + " and " +
                       std::to_string(channel.manifest_size));
  }
  if (UcError error = readSignatures(source, file, &read); !error.ok()) return error;
  if (UcError error = trustRefusal(
          file, store::checkReleaseSignature(read.bytes, read.signatures, newest, retired, crypto));
      !error.ok()) {
    return error;
  }
  store::Parsed<store::Manifest> parsed = store::parseManifest(read.bytes);
  if (!parsed.ok()) return formatRefusal(file, parsed.error);
  if (UcError error = trustRefusal(
          file,
          store::acceptManifest(parsed.value, sha256, read.bytes.size(), channel, newest, facts));
      !error.ok()) {
    return error;
  }
  *manifest = std::move(parsed.value);
  return {};
}

// The state that a passed check leaves: the newest statement when it read one, and the highest
// release of the channel.
UcError writeState(const std::wstring& folder, const SignedFile& newest_file, StoreState& state,
                   const std::string& channel, std::uint64_t release) {
  if (!newest_file.bytes.empty()) {
    // The signatures first: the statement is what a check reads back.
    if (UcError error = replaceFlushed(joinPath(folder, kKeysSignatureState),
                                       store::signatureFileText(newest_file.signatures));
        !error.ok()) {
      return error;
    }
    if (UcError error = replaceFlushed(joinPath(folder, kKeysState), newest_file.bytes);
        !error.ok()) {
      return error;
    }
  }
  std::uint64_t& highest = state.highest[channel];
  if (highest >= release) return {};
  highest = release;
  return replaceFlushed(joinPath(folder, kReleasesState), releasesText(state.highest));
}

// What a staging takes from a passed check: the entries to fetch and the blocking files.
struct Release {
  std::uint64_t number = 0;
  std::optional<std::uint64_t> installed;
  std::vector<store::ManifestFile> fetch;
  std::vector<std::string> blocking_files;
};

// A number on the first line of a file of the library's; nothing without one.
std::optional<std::uint64_t> recordedNumber(const std::wstring& file, UcError* error) {
  const std::string text = readSmallFile(file, error).value_or("");
  return store::parseNumber(text.substr(0, text.find('\n')), 1);
}

// The installed release: the one last staged from a store once its update is seen finished,
// otherwise the one recorded before it, otherwise the application's own number.
std::optional<std::uint64_t> installedRelease(const std::wstring& folder,
                                              std::optional<std::uint64_t> own_release,
                                              UcError* error) {
  const std::string staged = readSmallFile(joinPath(folder, kStagedState), error).value_or("");
  const LastUpdateNote note = readLastUpdateNote(
      readSmallFile(joinPath(folder, std::string(own_files::kLastUpdate)), error).value_or(""));
  const std::size_t tab = staged.find('\t');
  if (tab != std::string::npos && note.confirmed && *note.confirmed == staged.substr(0, tab)) {
    const std::string_view number = std::string_view(staged).substr(tab + 1);
    if (const auto release = store::parseNumber(number.substr(0, number.find('\n')), 1)) {
      return release;
    }
  }
  if (const auto release = recordedNumber(joinPath(folder, kInstalledState), error)) return release;
  return own_release;
}

// Records the release just committed with the staging's identity, and the installed one that
// stands until its update is seen finished. A record that cannot be written leaves the
// application's own number to stand for it.
void recordStagedRelease(const std::wstring& folder, const Release& release) {
  UcError error;
  const LastUpdateNote note = readLastUpdateNote(
      readSmallFile(joinPath(folder, std::string(own_files::kLastUpdate)), &error).value_or(""));
  if (!error.ok() || !note.committed) return;
  const std::string installed =
      release.installed ? std::to_string(*release.installed) + "\n" : std::string();
  if (!replaceFlushed(joinPath(folder, kInstalledState), installed).ok()) return;
  (void)replaceFlushed(joinPath(folder, kStagedState),
                       *note.committed + "\t" + std::to_string(release.number) + "\n");
}

StoreCheck checkWith(const std::wstring& folder, const StoreSource& source,
                     const StoreOptions& options, const store::Crypto& crypto, Release* release) {
  StoreCheck check;
  StoreState state;
  if (check.error = readState(folder, options, &state); !check.error.ok()) return check;
  const store::UtcTime now = utcNow();

  const std::string channel_file = "channels/" + options.channel;
  SignedFile channel_read;
  if (check.error = readSigned(source, channel_file, store::kMaxMetadataBytes, &channel_read);
      !check.error.ok()) {
    return check;
  }
  if (check.error = readSignatures(source, channel_file, &channel_read); !check.error.ok()) {
    return check;
  }
  store::Parsed<store::Channel> channel = store::parseChannel(channel_read.bytes);
  if (!channel.ok()) {
    check.error = formatRefusal(channel_file, channel.error);
    return check;
  }

  std::vector<store::KeyId> retired;
  SignedFile newest_file;
  if (check.error = readStatements(source, channel.value.key_statement, now, crypto, &state,
                                   &retired, &newest_file);
      !check.error.ok()) {
    return check;
  }
  if (check.error = trustRefusal(
          channel_file, store::checkReleaseSignature(channel_read.bytes, channel_read.signatures,
                                                     state.newest, retired, crypto));
      !check.error.ok()) {
    return check;
  }
  store::ReleaseFacts facts;
  facts.product = options.product;
  facts.channel = options.channel;
  facts.installed_release = installedRelease(folder, options.own_release, &check.error);
  if (!check.error.ok()) return check;
  release->installed = facts.installed_release;
  check.installed_release = facts.installed_release;
  const std::optional<std::uint64_t> rolled_back =
      recordedNumber(joinPath(folder, kRolledBackState), &check.error);
  if (!check.error.ok()) return check;
  release->number = channel.value.release;
  if (const auto highest = state.highest.find(options.channel); highest != state.highest.end()) {
    facts.highest_accepted = highest->second;
  }
  facts.now = now;
  if (check.error =
          trustRefusal(channel_file, store::acceptChannel(channel.value, state.newest, facts));
      !check.error.ok()) {
    return check;
  }
  check.release = channel.value.release;

  check.not_offered =
      store::whyNotOffered(channel.value.release, facts.installed_release, rolled_back);
  if (check.not_offered == store::NotOffered::none) {
    store::Manifest manifest;
    if (check.error =
            readManifest(source, channel.value, state.newest, retired, facts, crypto, &manifest);
        !check.error.ok()) {
      return check;
    }
    check.manifest_read = true;
    check.has_update = true;
    check.version = manifest.version;
    check.notes = manifest.notes;
    const std::wstring hashes_file = joinPath(folder, kHashesState);
    const KnownHashes known =
        readKnownHashes(readSmallFile(hashes_file, &check.error).value_or(""));
    if (!check.error.ok()) return check;
    KnownHashes found;
    for (store::ManifestFile& file : manifest.files) {
      if (!differs(folder, file, known, &found)) continue;
      ++check.fetch_count;
      check.fetch_size += file.size;
      release->fetch.push_back(std::move(file));
    }
    release->blocking_files = std::move(manifest.blocking_files);
    // A record that cannot be written costs the next check its hashing, nothing else.
    if (found != known) (void)replaceFlushed(hashes_file, knownHashesText(found));
  }
  check.error = writeState(folder, newest_file, state, options.channel, channel.value.release);
  return check;
}

// The object of `file` at `path` (in the store's folder, or in the download cache) added to the
// staging: its size checked before it is read, then read and hashed as it is copied (the staging
// compares both again).
UcError stageObject(UcStaging* staging, const std::wstring& path, const store::ManifestFile& file) {
  const std::string sha256 = store::toHex(file.sha256);
  const std::string object = "objects/" + sha256;
  const std::optional<PathFacts> facts = pathFacts(path);
  if (!facts) return systemError("open", path, GetLastError());
  if (facts->size != file.size) {
    return errorAt(UcCode::store_mismatch, object,
                   std::to_string(facts->size) + " bytes, the manifest names " +
                       std::to_string(file.size) + " for " + file.entry);
  }
  UcError error = stageFileFrom(staging, file.entry, path, file.size, sha256);
  if (error.code == UcCode::size_mismatch || error.code == UcCode::sha256_mismatch) {
    return errorAt(
        UcCode::store_mismatch, object,
        "found " + error.found + ", the manifest names " + error.expected + " for " + file.entry);
  }
  return error;
}

// The path of an entry's object: in the store's folder, or in the download cache.
std::wstring objectPath(const StoreSource& source, const std::wstring& cache,
                        const store::ManifestFile& file) {
  if (source.http != nullptr) return cachedObject(cache, file);
  return joinPath(source.folder, "objects/" + store::toHex(file.sha256));
}

// The release staged and committed: every entry to fetch, and the manifest's blocking files that
// are in the installation. A staging refused anywhere is abandoned.
UcError stageRelease(UcInstallation* installation, const StoreSource& source,
                     const std::wstring& cache, const Release& release) {
  UcStaging* staging = nullptr;
  if (UcError error = beginStaging(installation, &staging, nullptr); !error.ok()) return error;
  if (release.installed) {
    staging->backup_release =
        store::backupReleaseText({.restored = *release.installed, .update = release.number});
  }
  UcError error;
  for (const store::ManifestFile& file : release.fetch) {
    const std::wstring path = objectPath(source, cache, file);
    if (error = stageObject(staging, path, file); !error.ok()) {
      // A cached object changed on disk is downloaded again by the next call.
      if (source.http != nullptr && error.code == UcCode::store_mismatch) (void)removeAll(path);
      break;
    }
  }
  if (error.ok()) {
    UcCommitOptions options;
    for (const std::string& entry : release.blocking_files) {
      const std::wstring path = joinPath(installation->folder, entry);
      if (pathExists(path) && !isFolder(path)) options.blocking_files.push_back(entry);
    }
    // A commit that succeeds frees the staging.
    if (error = commit(staging, options); error.ok()) {
      recordStagedRelease(installation->folder, release);
      return error;
    }
  }
  (void)abandon(staging);
  return error;
}

// The download cache of a staging committed: kept until its update is seen done, out of the
// way of the next download. What cannot be moved is left for the next download to clear.
void setAsideDownload(const std::wstring& folder) {
  const std::wstring staged = joinPath(folder, std::string(own_files::kStagedDownload));
  if (!removeAll(staged).ok()) return;
  (void)renameFolder(joinPath(folder, std::string(own_files::kDownload)), staged);
}

enum class StoreStep { check, fetch, stage };

StoreCheck onStore(UcInstallation* installation, const std::wstring& store,
                   const StoreOptions& options, StoreStep step) {
  StoreCheck check;
  const StoreCrypto crypto;
  if (check.error = crypto.error(); !check.error.ok()) return check;
  StoreSource source;
  std::optional<HttpStore> http;
  if (const std::optional<HttpUrl> url = parseHttpUrl(toUtf8(store))) {
    http.emplace(*url, options.fetch);
    if (check.error = http->open(); !check.error.ok()) return check;
    source.http = &*http;
  } else {
    source.folder = store;
  }
  Release release;
  check = checkWith(installation->folder, source, options, crypto.crypto(), &release);
  if (step == StoreStep::check || !check.error.ok() || !check.has_update) return check;
  const std::wstring cache = joinPath(installation->folder, std::string(own_files::kDownload));
  if (http) {
    if (check.error = http->download(installation->folder, cache, release.fetch);
        !check.error.ok()) {
      return check;
    }
  }
  if (step == StoreStep::fetch) return check;
  check.error = stageRelease(installation, source, cache, release);
  if (check.error.ok() && http) setAsideDownload(installation->folder);
  return check;
}

}  // namespace

UcError noteRestoring(const std::wstring& folder) {
  // Without the file (a backup kept otherwise, or one whose deletion was cut) the note stands as
  // it is: the next staging removes it.
  const std::wstring kept =
      joinPath(joinPath(folder, own_files::kBackupFolder), own_files::kBackupRelease);
  UcError error;
  const std::optional<std::string> text = readSmallFile(kept, &error);
  if (!error.ok() || !text) return error;
  return replaceFlushed(joinPath(folder, own_files::kRestoring), *text);
}

UcError noteRestoredRelease(const std::wstring& folder) {
  const std::wstring restoring = joinPath(folder, own_files::kRestoring);
  UcError error;
  const std::optional<std::string> text = readSmallFile(restoring, &error);
  if (!error.ok() || !text) return error;
  const UpdateFacts facts = readUpdateFacts(folder, {}, 0, &error);
  if (!error.ok() || !restoreFinished(facts)) return error;
  // Each step may be done again: a call cut short is finished by the next.
  if (const std::optional<store::BackupRelease> release = store::parseBackupRelease(*text)) {
    if (error = replaceFlushed(joinPath(folder, kRolledBackState),
                               std::to_string(release->update) + "\n");
        !error.ok()) {
      return error;
    }
    if (error = replaceFlushed(joinPath(folder, kInstalledState),
                               std::to_string(release->restored) + "\n");
        !error.ok()) {
      return error;
    }
    if (error = removeAll(joinPath(folder, kStagedState)); !error.ok()) return error;
  }
  return removeAll(restoring);
}

StoreCheck checkStore(UcInstallation* installation, const std::wstring& store,
                      const StoreOptions& options) {
  return onStore(installation, store, options, StoreStep::check);
}

StoreCheck fetchFromStore(UcInstallation* installation, const std::wstring& store,
                          const StoreOptions& options) {
  return onStore(installation, store, options, StoreStep::fetch);
}

StoreCheck stageFromStore(UcInstallation* installation, const std::wstring& store,
                          const StoreOptions& options) {
  return onStore(installation, store, options, StoreStep::stage);
}

void clearFinishedDownload(const std::wstring& folder) {
  // The launcher has taken the staging: its update is done, or undone.
  if (isFolder(joinPath(folder, std::string(updater::installation_files::kUpdateFolder)))) return;
  (void)removeAll(joinPath(folder, std::string(own_files::kStagedDownload)));
}

}  // namespace update_client
