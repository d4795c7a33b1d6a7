// What the publisher's commands share: the store's paths, the arguments that name keys and times,
// signing, and the key statements already in the store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.h"
#include "failure.h"
#include "store_format.h"

namespace publisher {

// A time argument: `YYYY-MM-DDThh:mm:ssZ`, or `<days>d` after `now`.
Result<update_store::UtcTime> timeArgument(std::string_view option, std::string_view text,
                                           update_store::UtcTime now);
// --now, or the clock.
Result<update_store::UtcTime> nowArgument(const std::vector<std::string>& values);

// A public key: 128 hexadecimal digits, or a file holding them (keygen's .pub) or a private key.
Result<update_store::PublicKey> publicKeyArgument(const std::string& text);
Result<Key> privateKeyFile(const std::string& path);

// Signatures of `bytes` by each key, ordered by key id, one per key.
Result<update_store::SignatureFile> signWith(std::string_view bytes, const std::vector<Key>& keys);

// Writes the signature file and then the file beside it, each whole.
Status writeSigned(const std::string& path, const std::string& bytes,
                   const update_store::SignatureFile& signatures);

// The highest n for which keys/1 to keys/n are all there; 0 for none.
std::uint64_t newestStatementNumber(const std::string& store);

// keys/<n>, read and parsed.
Result<update_store::KeyStatement> readStatement(const std::string& store, std::uint64_t number);

// The failure for a file that the parser refused.
std::unexpected<Failure> formatFailure(std::string op, std::string path,
                                       const update_store::FormatError& error);

std::string inStore(const std::string& store, std::string_view relative);

}  // namespace publisher
