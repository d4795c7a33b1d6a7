// publish: a folder's files as a new release of a channel. Objects first, then the manifest, then
// the channel file, so that a reader never finds a name of something that is not there yet.
#include <algorithm>
#include <cstdio>

#include "client_rules.h"
#include "commands.h"
#include "files.h"
#include "store.h"

namespace publisher {
namespace {

struct Release {
  update_store::Manifest manifest;
  std::vector<std::string> sources;  // the folder's file of each manifest entry, by index
};

// The files of the folder as the release's entries, in the manifest's order, each with its
// SHA-256 and size.
Result<std::vector<update_store::ManifestFile>> filesOf(const std::string& folder) {
  Result<std::vector<std::string>> names = filesBelow(folder);
  if (!names) return std::unexpected(names.error());
  std::vector<update_store::ManifestFile> files;
  for (const std::string& name : *names) {
    // Refused before hashing, so a release cannot contain an entry that the client's own rule
    // would turn down.
    if (!update_client::isAcceptedEntry(name)) {
      return fixedFailure("publish", folder + "/" + name, "an entry that the launcher refuses");
    }
    Sha256Stream hash;
    // Hashed in chunks, so a large file is never held in memory whole.
    if (Status read = readChunks(folder + "/" + name,
                                 [&](std::string_view chunk) {
                                   hash.add(chunk);
                                   return true;
                                 });
        !read) {
      return std::unexpected(read.error());
    }
    const std::uint64_t size = hash.size();
    files.push_back({hash.finish(), size, name});
  }
  // sortEntries works on a manifest, so the list is lent to one for the sorting.
  update_store::Manifest sorted;
  sorted.files = std::move(files);
  update_store::sortEntries(sorted);
  // Two different names with the same entryKey would land on one file. Comparing neighbours is
  // enough because the sort puts equal keys side by side.
  for (std::size_t i = 1; i < sorted.files.size(); ++i) {
    if (update_store::entryKey(sorted.files[i - 1].entry) ==
        update_store::entryKey(sorted.files[i].entry)) {
      return fixedFailure("publish", folder + "/" + sorted.files[i].entry,
                          "Windows writes it where " + sorted.files[i - 1].entry + " goes");
    }
  }
  // The explicit move is needed: a member of a local is not moved by a plain return, and the whole
  // list would be copied.
  return std::move(sorted.files);
}

// The object of a file: written when missing; when there, it must hold the same bytes.
Status storeObject(const std::string& store, const std::string& source,
                   const update_store::ManifestFile& file) {
  // The name is the hash of the contents, so equal files, within a release or across releases,
  // share one object.
  const std::string path = inStore(store, "objects/" + update_store::toHex(file.sha256));
  // Compares what was just read or copied with the hash and size that filesOf recorded. It calls
  // finish(), so it must run once, after the last chunk.
  const auto matches = [&](Sha256Stream& hash, const std::string& what) -> Status {
    const std::uint64_t size = hash.size();
    if (hash.finish() != file.sha256 || size != file.size) {
      return fixedFailure("publish", what, "its bytes are not those of " + source);
    }
    return {};
  };
  Sha256Stream hash;
  const auto add = [&](std::string_view chunk) {
    hash.add(chunk);
    return true;
  };
  if (pathExists(path)) {
    // An object already there is read again in full, so a damaged one stops the publishing instead
    // of being named by a new manifest.
    if (Status read = readChunks(path, add); !read) return read;
    return matches(hash, path);
  }
  // The copy is checked before it takes its name: the source may change after it was hashed.
  return copyFileAtomically(
      source, path, [&](std::string_view chunk) { add(chunk); },
      [&] { return matches(hash, path); });
}

// The notes given as options come first, then one note for each line of the file.
Result<std::vector<std::string>> notesOf(const Options& options) {
  std::vector<std::string> notes = options.all("note");
  if (const std::string path = options.one("notes-file"); !path.empty()) {
    Result<std::string> text = readFile(path, update_store::kMaxMetadataBytes);
    if (!text) return std::unexpected(text.error());
    // "a\n\nb\n" gives "a", "" and "b": an empty line is kept, but the final newline adds no
    // further note, because `start` then equals the size.
    for (std::size_t start = 0; start < text->size();) {
      std::size_t end = text->find('\n', start);
      if (end == std::string::npos) end = text->size();
      notes.push_back(text->substr(start, end - start));
      start = end + 1;
    }
  }
  return notes;
}

// The option as a number of at least 1, or `fallback` when the text is empty, which one() also
// returns for an option not given.
Result<std::uint64_t> numberOption(const Options& options, std::string_view name,
                                   std::uint64_t fallback) {
  const std::string text = options.one(name);
  if (text.empty()) return fallback;
  const std::optional<std::uint64_t> number = update_store::parseNumber(text, 1);
  if (!number) return fixedFailure("--" + std::string(name), text, "not a number from 1 to 2^53-1");
  return *number;
}

}  // namespace

// Gathers and checks everything first, then writes objects, manifest and channel file in that
// order. A refusal during the first half leaves the store as it was.
Status publish(const Options& options) {
  const std::string store = options.one("store");
  Result<update_store::UtcTime> now = nowArgument(options.all("now"));
  if (!now) return std::unexpected(now.error());
  const std::uint64_t newest_number = newestStatementNumber(store);
  if (newest_number == 0) {
    return fixedFailure("publish", inStore(store, "keys/1"),
                        "no key statement: write one with publisher rotate");
  }
  // Read even when --keys names an older statement, because the signatures are checked against the
  // newest one further down.
  Result<update_store::KeyStatement> newest = readStatement(store, newest_number);
  if (!newest) return std::unexpected(newest.error());

  update_store::Manifest manifest;
  manifest.product = options.one("product");
  manifest.channel = options.one("channel");
  manifest.version = options.one("version");
  Result<std::uint64_t> release = numberOption(options, "release", 0);
  if (!release) return std::unexpected(release.error());
  manifest.release = *release;
  Result<std::uint64_t> keys = numberOption(options, "keys", newest_number);
  if (!keys) return std::unexpected(keys.error());
  manifest.key_statement = *keys;
  // Tests the list and not the text, so the default of 365 days applies only when the option is
  // missing; an empty value given explicitly goes to timeArgument.
  Result<update_store::UtcTime> expires = timeArgument(
      "--expires", options.all("expires").empty() ? "365d" : options.one("expires"), *now);
  if (!expires) return std::unexpected(expires.error());
  manifest.expires = *expires;
  // The channel file has its own, shorter default of 7 days, independent of the manifest's expiry.
  Result<update_store::UtcTime> channel_expires = timeArgument(
      "--channel-expires",
      options.all("channel-expires").empty() ? "7d" : options.one("channel-expires"), *now);
  if (!channel_expires) return std::unexpected(channel_expires.error());
  Result<std::vector<std::string>> notes = notesOf(options);
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);
  manifest.blocking_files = options.all("blocking");
  const std::string from = options.one("from");
  // Hashes the whole folder now; storeObject later compares each copy with these hashes, so a file
  // changed in between is refused.
  Result<std::vector<update_store::ManifestFile>> files = filesOf(from);
  if (!files) return std::unexpected(files.error());
  manifest.files = std::move(*files);
  update_store::sortEntries(manifest);
  std::vector<Key> signers;
  for (const std::string& path : options.all("key")) {
    Result<Key> key = privateKeyFile(path);
    if (!key) return std::unexpected(key.error());
    signers.push_back(std::move(*key));
  }

  const std::string release_text = std::to_string(manifest.release);
  const std::string manifest_path = inStore(store, "releases/" + release_text + "/manifest");
  const std::string channel_path = inStore(store, "channels/" + manifest.channel);
  // The path has no channel in it, so release numbers are shared by the whole store: a 7 published
  // to one channel cannot be used again for another.
  if (pathExists(manifest_path)) {
    return fixedFailure("publish", manifest_path, "release " + release_text + " is published");
  }
  if (pathExists(channel_path)) {
    Result<std::string> bytes = readFile(channel_path, update_store::kMaxMetadataBytes);
    if (!bytes) return std::unexpected(bytes.error());
    const update_store::Parsed<update_store::Channel> current = update_store::parseChannel(*bytes);
    if (!current.ok()) return formatFailure("publish", channel_path, current.error);
    // Releases of a channel only go up: with 7 current, 6 and 7 are refused and 8 goes on. Gaps
    // are allowed.
    if (current.value.release >= manifest.release) {
      return fixedFailure("publish", channel_path,
                          "the channel has release " + std::to_string(current.value.release) +
                              "; a new one must be above it");
    }
  }
  // An older statement may be named with --keys, but not one that the store does not have yet.
  if (manifest.key_statement > newest_number) {
    return fixedFailure("publish", inStore(store, "keys/" + std::to_string(manifest.key_statement)),
                        "no such key statement");
  }

  // Every refusal of the parser comes before anything is written.
  const std::string manifest_bytes = update_store::manifestText(manifest);
  // Checks the exact text that is signed and written, so a product, version or note that the
  // format refuses is caught here.
  if (const auto parsed = update_store::parseManifest(manifest_bytes); !parsed.ok()) {
    return formatFailure("publish", manifest_path, parsed.error);
  }
  // The channel file carries the hash and size of the manifest text, which ties it to this one
  // manifest. The manifest bytes must therefore stay unchanged from here on.
  update_store::Channel channel{
      manifest.product,      manifest.channel,       manifest.release, sha256(manifest_bytes),
      manifest_bytes.size(), manifest.key_statement, *channel_expires};
  const std::string channel_bytes = update_store::channelText(channel);
  if (const auto parsed = update_store::parseChannel(channel_bytes); !parsed.ok()) {
    return formatFailure("publish", channel_path, parsed.error);
  }
  // Both texts are signed by the same keys, and before any write, so a signing failure leaves
  // nothing half published.
  Result<update_store::SignatureFile> manifest_signatures = signWith(manifest_bytes, signers);
  if (!manifest_signatures) return std::unexpected(manifest_signatures.error());
  Result<update_store::SignatureFile> channel_signatures = signWith(channel_bytes, signers);
  if (!channel_signatures) return std::unexpected(channel_signatures.error());
  // Signed so that a client holding the newest statement accepts it.
  if (const update_store::TrustError refused = update_store::checkReleaseSignature(
          manifest_bytes, *manifest_signatures, *newest, {}, libcrypto());
      !refused.ok()) {
    return fixedFailure("publish", manifest_path, refused.detail);
  }

  // From here on the store changes. If an object fails, those already stored remain but no
  // manifest names them, and a later run verifies and reuses them.
  if (Status made = makeFolders(inStore(store, "objects")); !made) return made;
  std::size_t new_objects = 0;
  for (const update_store::ManifestFile& file : manifest.files) {
    // Asked before storeObject, which would make the answer true every time. Two equal files in
    // one release count once: the second finds the object of the first.
    const bool there = pathExists(inStore(store, "objects/" + update_store::toHex(file.sha256)));
    if (Status stored = storeObject(store, from + "/" + file.entry, file); !stored) return stored;
    new_objects += there ? 0 : 1;
  }
  if (Status made = makeFolders(inStore(store, "releases/" + release_text)); !made) return made;
  // All objects are in place by now, so a reader who finds the manifest can fetch each file it
  // lists.
  if (Status written = writeSigned(manifest_path, manifest_bytes, *manifest_signatures); !written) {
    return written;
  }
  if (Status made = makeFolders(inStore(store, "channels")); !made) return made;
  // The last step makes the release current: until this file is replaced, readers of the channel
  // still get the earlier release, whose objects and manifest are untouched.
  if (Status written = writeSigned(channel_path, channel_bytes, *channel_signatures); !written) {
    return written;
  }
  std::printf("release %s published to channel %s: %zu files, %zu new objects\n",
              release_text.c_str(), manifest.channel.c_str(), manifest.files.size(), new_objects);
  return {};
}

}  // namespace publisher
