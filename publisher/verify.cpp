// verify: a whole store as a client would trust it, from the application's root keys: every key
// statement in order, every signature, every release's manifest and the objects that it names,
// every channel. The first fault ends it.
#include <algorithm>
#include <cstdio>
#include <set>

#include "commands.h"
#include "files.h"
#include "store.h"

namespace publisher {
namespace {

using update_store::KeyStatement;

// The bytes stay exactly as read, because the signatures are checked against them and not against
// the parsed form.
struct Metadata {
  std::string bytes;
  update_store::SignatureFile signatures;
};

std::unexpected<Failure> fault(const std::string& path, std::string detail) {
  return fixedFailure("verify", path, std::move(detail));
}

// A metadata file and its signature file, each within its bound.
Result<Metadata> readSigned(const std::string& path, std::size_t bound) {
  // The caller's bound applies to the file alone; the signature file has its own. Success means
  // only that both were read and the signature file parsed: checking the signatures is left to the
  // caller, who knows which keys count.
  Result<std::string> bytes = readFile(path, bound);
  if (!bytes) return std::unexpected(bytes.error());
  Result<std::string> signature_text =
      readFile(path + ".sig", update_store::kMaxSignatureFileBytes);
  if (!signature_text) return std::unexpected(signature_text.error());
  update_store::Parsed<update_store::SignatureFile> signatures =
      update_store::parseSignatureFile(*signature_text);
  if (!signatures.ok()) return formatFailure("verify", path + ".sig", signatures.error);
  return Metadata{std::move(*bytes), std::move(signatures.value)};
}

// The names of a folder of the store that are not a write's leftover, nor a signature file.
Result<std::vector<std::string>> metadataNames(const std::string& folder) {
  Result<std::vector<std::string>> names = namesIn(folder);
  if (!names) return names;
  // Signature files are left out because readSigned reaches each through the file that it belongs
  // to.
  std::erase_if(*names, [](const std::string& name) {
    return name.ends_with(".part") || name.ends_with(".sig");
  });
  // The order is that of text, so 10 comes before 2. It settles which fault is met first, not what
  // passes.
  std::sort(names->begin(), names->end());
  return names;
}

// The index in statements is the statement's number, which lets verifyReleases look one up
// directly. newest() needs a list that is not empty; verifyStatements sees to that by pushing the
// root statement before anything else. The retired ids pile up over every step from one statement
// to the next.
struct Trust {
  std::vector<KeyStatement> statements;  // by number, from the application's roots (0)
  std::vector<update_store::KeyId> retired;
  const KeyStatement& newest() const { return statements.back(); }
};

Result<Trust> verifyStatements(const std::string& store, const Options& options) {
  std::vector<update_store::PublicKey> roots;
  for (const std::string& text : options.all("root")) {
    Result<update_store::PublicKey> key = publicKeyArgument(text);
    if (!key) return std::unexpected(key.error());
    roots.push_back(*key);
  }
  std::string product = options.one("product");
  // The root statement needs a product name. Without --product, statement 1 is read early just to
  // supply it, and the loop below reads it again for the real checks.
  if (product.empty()) {
    Result<KeyStatement> first = readStatement(store, 1);
    if (!first) return std::unexpected(first.error());
    product = first->product;
  }
  Result<std::vector<std::string>> names = metadataNames(inStore(store, "keys"));
  if (!names) return std::unexpected(names.error());
  Result<update_store::UtcTime> now = nowArgument(options.all("now"));
  if (!now) return std::unexpected(now.error());
  Trust trust;
  // Number 0 is no file: it is built from the root arguments so that statement 1 has a predecessor
  // and goes through the same acceptStatement call as the later ones.
  trust.statements.push_back(update_store::rootStatement(product, roots));
  const std::uint64_t count = newestStatementNumber(store);
  if (count == 0) return fault(inStore(store, "keys/1"), "no key statement");
  // The count stops at the first gap while names holds whatever is there, so this catches gaps as
  // well as strays: files 1, 2 and 4 give a count of 2 against 3 names.
  if (names->size() != count) {
    return fault(inStore(store, "keys"),
                 "holds other files than statements 1 to " + std::to_string(count));
  }
  // The numbers must go upwards, since each statement is judged by the one accepted just before
  // it.
  for (std::uint64_t number = 1; number <= count; ++number) {
    const std::string path = inStore(store, "keys/" + std::to_string(number));
    Result<Metadata> metadata = readSigned(path, update_store::kMaxMetadataBytes);
    if (!metadata) return std::unexpected(metadata.error());
    update_store::Parsed<KeyStatement> statement = update_store::parseKeyStatement(metadata->bytes);
    if (!statement.ok()) return formatFailure("verify", path, statement.error);
    // Expiry is the client's concern when it reads the statement; an old one has done its work.
    const update_store::UtcTime checked_at = number == count ? *now : 0;
    // newest() is still the predecessor here, because the push comes at the end of the loop.
    if (const update_store::TrustError refused =
            update_store::acceptStatement(trust.newest(), statement.value, metadata->bytes,
                                          metadata->signatures, checked_at, libcrypto());
        !refused.ok()) {
      return fault(path, refused.detail);
    }
    // Ties the number inside to the file's name, and so to the index that the statement gets in
    // trust.statements.
    if (statement.value.number != number) {
      return fault(path, "holds key statement " + std::to_string(statement.value.number));
    }
    // A good signature on the statement does not show that the keys it lists are usable points, so
    // they are tested one by one.
    for (const update_store::PublicKey& key : statement.value.root_keys) {
      if (!isValidPublicKey(key)) return fault(path, "a root key is not a point of P-256");
    }
    for (const update_store::PublicKey& key : statement.value.release_keys) {
      if (!isValidPublicKey(key)) return fault(path, "a release key is not a point of P-256");
    }
    // Has to run before the push: afterwards newest() would be the new statement itself, and
    // statement.value would have been moved from.
    const std::vector<update_store::KeyId> retired =
        update_store::retiredKeys(trust.newest(), statement.value, libcrypto());
    trust.retired.insert(trust.retired.end(), retired.begin(), retired.end());
    trust.statements.push_back(std::move(statement.value));
  }
  return trust;
}

// The objects that a manifest names: there, of their size and SHA-256. Each object once.
Status verifyObjects(const std::string& store, const update_store::Manifest& manifest,
                     std::set<update_store::Sha256>& verified) {
  for (const update_store::ManifestFile& file : manifest.files) {
    // The set is shared by all the releases, so an object that several manifests name is read and
    // hashed once.
    if (verified.contains(file.sha256)) continue;
    const std::string path = inStore(store, "objects/" + update_store::toHex(file.sha256));
    Sha256Stream hash;
    // Read no further than one byte past the size that the manifest gives.
    if (Status read = readChunks(path,
                                 [&](std::string_view chunk) {
                                   hash.add(chunk);
                                   // Equality goes on reading, because only further bytes can show
                                   // that the file is too long: for a size of 100, a total of 100
                                   // continues and 101 stops.
                                   return hash.size() <= file.size;
                                 });
        !read) {
      return read;
    }
    // For a file that is too long this counts what was read before the stop, which may be less
    // than the whole file.
    const std::uint64_t size = hash.size();
    if (size != file.size) {
      return fault(path, "of " + std::string(size > file.size ? "more than " : "") +
                             std::to_string(size) + " bytes, the manifest gives " +
                             std::to_string(file.size) + " for " + file.entry);
    }
    // The digest is compared only once the sizes agree, since a read that was cut short would have
    // hashed just a part of the file.
    if (hash.finish() != file.sha256) return fault(path, "its bytes have another SHA-256");
    verified.insert(file.sha256);
  }
  return {};
}

// What verifyChannels needs in order to hold a channel against its release. The digest and size
// are those of the manifest file, not of the objects that it names.
struct ReleaseRead {
  update_store::Manifest manifest;
  update_store::Sha256 sha256{};
  std::uint64_t size = 0;
};

// Each release: its manifest signed by a release key of the statement that it names.
Result<std::vector<ReleaseRead>> verifyReleases(const std::string& store, const Trust& trust,
                                                std::set<update_store::Sha256>& objects) {
  Result<std::vector<std::string>> names = metadataNames(inStore(store, "releases"));
  if (!names) return std::unexpected(names.error());
  std::vector<ReleaseRead> releases;
  // With no names the loop is skipped and the empty list is a success; a channel that names a
  // release would then fail in verifyChannels.
  for (const std::string& name : *names) {
    const std::string path = inStore(store, "releases/" + name + "/manifest");
    const std::optional<std::uint64_t> number = update_store::parseNumber(name, 1);
    // Tested before anything is read, so a stray entry is reported as one and not as a missing
    // manifest.
    if (!number) return fault(inStore(store, "releases/" + name), "not a release number");
    Result<Metadata> metadata = readSigned(path, update_store::kMaxManifestBytes);
    if (!metadata) return std::unexpected(metadata.error());
    update_store::Parsed<update_store::Manifest> manifest =
        update_store::parseManifest(metadata->bytes);
    if (!manifest.ok()) return formatFailure("verify", path, manifest.error);
    if (manifest.value.release != *number) {
      return fault(path, "holds release " + std::to_string(manifest.value.release));
    }
    // The list also holds statement 0, so its size is one above the highest number: with files 1
    // to 3 the size is 4, and a manifest that names 4 is refused. The indexing below relies on
    // this check.
    if (manifest.value.key_statement >= trust.statements.size()) {
      return fault(path, "names key statement " + std::to_string(manifest.value.key_statement) +
                             ", which the store does not have");
    }
    const KeyStatement& signing = trust.statements[manifest.value.key_statement];
    // The release is judged by the statement it names, with an empty list of retired keys, so a
    // key's later retirement does not count against releases that it signed earlier.
    if (const update_store::TrustError refused = update_store::checkReleaseSignature(
            metadata->bytes, metadata->signatures, signing, {}, libcrypto());
        !refused.ok()) {
      return fault(path, refused.detail);
    }
    // Comes after the signature check, so the sizes and digests that the objects are held to are
    // taken from a signed manifest.
    if (Status checked = verifyObjects(store, manifest.value, objects); !checked) {
      return std::unexpected(checked.error());
    }
    releases.push_back(
        {std::move(manifest.value), sha256(metadata->bytes), metadata->bytes.size()});
  }
  return releases;
}

// Each channel as a client of it decides: signed under the newest statement, naming a release
// that the store has, neither expired.
Result<std::size_t> verifyChannels(const std::string& store, const Trust& trust,
                                   const std::vector<ReleaseRead>& releases,
                                   update_store::UtcTime now) {
  Result<std::vector<std::string>> names = metadataNames(inStore(store, "channels"));
  if (!names) return std::unexpected(names.error());
  for (const std::string& name : *names) {
    const std::string path = inStore(store, "channels/" + name);
    Result<Metadata> metadata = readSigned(path, update_store::kMaxMetadataBytes);
    if (!metadata) return std::unexpected(metadata.error());
    update_store::Parsed<update_store::Channel> channel =
        update_store::parseChannel(metadata->bytes);
    if (!channel.ok()) return formatFailure("verify", path, channel.error);
    // Unlike a release, a channel is held to the newest statement and to the retired keys gathered
    // along the way, whatever statement was newest when it was signed.
    if (const update_store::TrustError refused = update_store::checkReleaseSignature(
            metadata->bytes, metadata->signatures, trust.newest(), trust.retired, libcrypto());
        !refused.ok()) {
      return fault(path, refused.detail);
    }
    // The channel's name is taken from its file name, not from its contents. The same facts serve
    // both checks below, so channel and manifest are judged at the same time.
    const update_store::ReleaseFacts facts{trust.newest().product, name, {}, {}, now};
    if (const update_store::TrustError refused =
            update_store::acceptChannel(channel.value, trust.newest(), facts);
        !refused.ok()) {
      return fault(path, refused.detail);
    }
    // The list holds only releases that passed verifyReleases, so a match has already had its
    // signature and objects checked.
    const auto release = std::find_if(releases.begin(), releases.end(), [&](const ReleaseRead& r) {
      return r.manifest.release == channel.value.release;
    });
    if (release == releases.end()) {
      return fault(path, "names release " + std::to_string(channel.value.release) +
                             ", which the store does not have");
    }
    // The release passed on its own before; here it is judged again as this channel's choice, so a
    // refusal is reported under the channel's path.
    if (const update_store::TrustError refused =
            update_store::acceptManifest(release->manifest, release->sha256, release->size,
                                         channel.value, trust.newest(), facts);
        !refused.ok()) {
      return fault(path, refused.detail);
    }
  }
  return names->size();
}

}  // namespace

Status verify(const Options& options) {
  const std::string store = options.one("store");
  // Parsed ahead of the store's checks, so a malformed --now fails before any file is read. This
  // value is for the channels; verifyStatements works out its own from the same option.
  Result<update_store::UtcTime> now = nowArgument(options.all("now"));
  if (!now) return std::unexpected(now.error());
  // The order of the three steps is fixed: releases are looked up against the statements, and
  // channels against both.
  Result<Trust> trust = verifyStatements(store, options);
  if (!trust) return std::unexpected(trust.error());
  // Filled by verifyReleases as objects pass; its final size is the number of distinct objects.
  std::set<update_store::Sha256> objects;
  Result<std::vector<ReleaseRead>> releases = verifyReleases(store, *trust, objects);
  if (!releases) return std::unexpected(releases.error());
  Result<std::size_t> channels = verifyChannels(store, *trust, *releases, *now);
  if (!channels) return std::unexpected(channels.error());
  // One is taken off because the root statement is in the list but is no file: three files make
  // four entries and print as 3.
  std::printf("store verified: %zu key statements, %zu releases, %zu channels, %zu objects\n",
              trust->statements.size() - 1, releases->size(), *channels, objects.size());
  return {};
}

}  // namespace publisher
