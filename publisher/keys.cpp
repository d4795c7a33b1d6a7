// keygen and rotate: the keys and the statements that put them in force.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "commands.h"
#include "files.h"
#include "store.h"

namespace publisher {
namespace {

// Reads the keys into a sorted list without duplicates, so the order and repetition of arguments
// do not change the statement: B, A, B gives A, B. The first text that is not a key ends the whole
// list.
Result<std::vector<update_store::PublicKey>> publicKeys(const std::vector<std::string>& texts) {
  std::vector<update_store::PublicKey> keys;
  for (const std::string& text : texts) {
    Result<update_store::PublicKey> key = publicKeyArgument(text);
    if (!key) return std::unexpected(key.error());
    if (std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Makes the pair in memory and converts both halves before the first write, so a failure up to
// there leaves no file behind. Standard output gets the public key and its id, never the private
// key.
Status keygen(const Options& options) {
  const std::string path = options.one("out");
  // Neither file is replaced, nor one written beside the other's earlier key.
  for (const std::string& existing : {path, path + ".pub"}) {
    if (pathExists(existing)) return systemFailure("create", existing, EEXIST);
  }
  Result<Key> key = generateKey();
  if (!key) return std::unexpected(key.error());
  Result<std::string> pem = privateKeyPem(*key);
  if (!pem) return std::unexpected(pem.error());
  const update_store::PublicKey public_key = publicKeyOf(*key);
  const std::string public_hex = update_store::toHex(public_key);
  // The public key first: a private key is never left without it.
  if (Status written = writeFileAtomically(path + ".pub", public_hex + "\n", true); !written) {
    return written;
  }
  // Exclusive like the public file: link() refuses a name that appeared since the check at the
  // top, so an existing private key is not overwritten.
  if (Status written = writeFileAtomically(path, *pem, true); !written) return written;
  std::printf("public-key\t%s\nkey-id\t%s\n", public_hex.c_str(),
              update_store::toHex(update_store::keyIdOf(public_key, libcrypto())).c_str());
  return {};
}

// Builds the next key statement, signs it and writes it only after it has passed the parser and
// the acceptance rule. The root and release keys given are the complete new lists; nothing is
// carried over from the current statement.
Status rotate(const Options& options) {
  const std::string store = options.one("store");
  Result<update_store::UtcTime> now = nowArgument(options.all("now"));
  if (!now) return std::unexpected(now.error());
  update_store::KeyStatement next;
  next.product = options.one("product");
  Result<std::vector<update_store::PublicKey>> roots = publicKeys(options.all("root"));
  if (!roots) return std::unexpected(roots.error());
  Result<std::vector<update_store::PublicKey>> release_keys =
      publicKeys(options.all("release-key"));
  if (!release_keys) return std::unexpected(release_keys.error());
  next.root_keys = std::move(*roots);
  next.release_keys = std::move(*release_keys);
  // Without --expires the statement keeps the default of the field.
  if (const std::string expires = options.one("expires"); !expires.empty()) {
    Result<update_store::UtcTime> time = timeArgument("--expires", expires, *now);
    if (!time) return std::unexpected(time.error());
    next.expires = *time;
  }
  // All key files are read before the store is looked at, so an unreadable one stops the command
  // early.
  std::vector<Key> signers;
  for (const std::string& path : options.all("sign-with")) {
    Result<Key> key = privateKeyFile(path);
    if (!key) return std::unexpected(key.error());
    signers.push_back(std::move(*key));
  }

  // The first statement stands on the roots that it names, which the application ships.
  const std::uint64_t current_number = newestStatementNumber(store);
  update_store::KeyStatement current = update_store::rootStatement(next.product, next.root_keys);
  // Zero means that the store has no statement yet, and the one built from the new roots stays in
  // place. Otherwise the stored one replaces it, so the change is judged by the keys in force and
  // not by those it introduces.
  if (current_number > 0) {
    Result<update_store::KeyStatement> read = readStatement(store, current_number);
    if (!read) return std::unexpected(read.error());
    current = std::move(*read);
  }
  // Numbers run without a gap: a store at 4 gets 5, an empty one gets 1.
  next.number = current_number + 1;
  const std::string path = inStore(store, "keys/" + std::to_string(next.number));
  const std::string bytes = update_store::keyStatementText(next);
  // The text is parsed back before signing, so a value that the format refuses, whatever option it
  // came from, never reaches the store.
  if (const auto parsed = update_store::parseKeyStatement(bytes); !parsed.ok()) {
    return formatFailure("rotate", path, parsed.error);
  }
  // The signatures cover exactly `bytes`; the same string must be checked and written below, not a
  // text formed anew.
  Result<update_store::SignatureFile> signatures = signWith(bytes, signers);
  if (!signatures) return std::unexpected(signatures.error());
  // What a client holding the current statement would decide.
  if (const update_store::TrustError refused =
          update_store::acceptStatement(current, next, bytes, *signatures, *now, libcrypto());
      !refused.ok()) {
    return fixedFailure("rotate", path, refused.detail);
  }
  // The first rotation of a store makes this folder; it comes after every refusal, so a refused
  // statement leaves the store untouched.
  if (Status made = makeFolders(inStore(store, "keys")); !made) return made;
  if (Status written = writeSigned(path, bytes, *signatures); !written) return written;
  std::printf("key statement %llu written\n", static_cast<unsigned long long>(next.number));
  return {};
}

}  // namespace publisher
