/*
 * Turns command arguments into times and keys, signs bytes and writes them with their signatures,
 * and finds and reads the numbered key statements of a store. A step that fails hands its error
 * back as a value, and the caller returns at once. Signing and writing are separate: signWith
 * makes the sorted signature list, and writeSigned stores it beside the bytes, so both must be
 * given the same bytes. Nothing is remembered between calls; the files in the store's folder are
 * the only record.
 */
#include "store.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "files.h"

namespace publisher {

std::string inStore(const std::string& store, std::string_view relative) {
  return store + "/" + std::string(relative);
}

std::unexpected<Failure> formatFailure(std::string op, std::string path,
                                       const update_store::FormatError& error) {
  return fixedFailure(std::move(op), std::move(path), update_store::formatErrorText(error));
}

Result<update_store::UtcTime> timeArgument(std::string_view option, std::string_view text,
                                           update_store::UtcTime now) {
  if (const std::optional<update_store::UtcTime> time = update_store::parseTime(text)) {
    return *time;
  }
  std::uint32_t days = 0;
  // Two to six characters ending in d leave one to five digits, so days is at most 99999 and the
  // product with 86400 cannot overflow 64 bits. For 30d the result is now + 2592000.
  if (text.size() >= 2 && text.size() <= 6 && text.back() == 'd') {
    // from_chars reports success even when it stops early, as at the x of 3x0d, so the end pointer
    // is compared as well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size() - 1, days);
    if (error == std::errc() && end == text.data() + text.size() - 1 &&
        now + std::int64_t{days} * 86400 <= update_store::kLastTime) {
      return now + std::int64_t{days} * 86400;
    }
  }
  return fixedFailure(std::string(option), std::string(text),
                      "not a time YYYY-MM-DDThh:mm:ssZ or a number of days such as 30d");
}

Result<update_store::UtcTime> nowArgument(const std::vector<std::string>& values) {
  // Only the first value is looked at, and a malformed one fails instead of falling back to the
  // clock.
  if (!values.empty()) {
    if (const std::optional<update_store::UtcTime> now = update_store::parseTime(values.front())) {
      return *now;
    }
    return fixedFailure("--now", values.front(), "not a time YYYY-MM-DDThh:mm:ssZ");
  }
  return static_cast<update_store::UtcTime>(std::time(nullptr));
}

Result<Key> privateKeyFile(const std::string& path) {
  Result<std::string> pem = readFile(path, 64 * 1024);
  if (!pem) return std::unexpected(pem.error());
  return readPrivateKeyPem(*pem, path);
}

Result<update_store::PublicKey> publicKeyArgument(const std::string& text) {
  std::optional<update_store::PublicKey> key = update_store::fromHex<64>(text);
  std::string path = "key";
  if (!key) {
    path = text;
    Result<std::string> bytes = readFile(text, 64 * 1024);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->starts_with("-----BEGIN")) {
      Result<Key> private_key = readPrivateKeyPem(*bytes, text);
      if (!private_key) return std::unexpected(private_key.error());
      key = publicKeyOf(*private_key);
    } else {
      // Just one newline is dropped: digits that end in CRLF still carry the carriage return into
      // fromHex.
      if (bytes->ends_with('\n')) bytes->pop_back();
      key = update_store::fromHex<64>(*bytes);
    }
  }
  if (!key) {
    return fixedFailure("read key", path, "not 128 lowercase hexadecimal digits or a key file");
  }
  // Well-formed digits need not be a point of the curve, so keys from all three sources pass
  // through this check.
  if (!isValidPublicKey(*key)) return fixedFailure("read key", path, "not a point of P-256");
  return *key;
}

Result<update_store::SignatureFile> signWith(std::string_view bytes, const std::vector<Key>& keys) {
  update_store::SignatureFile signatures;
  for (const Key& key : keys) {
    // The id is compared before signing, so a key given twice signs once and the limit below
    // counts distinct keys.
    const update_store::KeyId id = update_store::keyIdOf(publicKeyOf(key), libcrypto());
    if (std::any_of(signatures.begin(), signatures.end(),
                    [&](const update_store::Signature& s) { return s.key_id == id; })) {
      continue;
    }
    Result<update_store::SignatureBytes> signature = sign(key, bytes);
    if (!signature) return std::unexpected(signature.error());
    signatures.push_back({id, *signature});
  }
  std::sort(signatures.begin(), signatures.end(),
            [](const auto& a, const auto& b) { return a.key_id < b.key_id; });
  if (signatures.size() > update_store::kMaxSignatures) {
    return fixedFailure("sign", "", "more than 8 keys");
  }
  return signatures;
}

Status writeSigned(const std::string& path, const std::string& bytes,
                   const update_store::SignatureFile& signatures) {
  // The signature goes first, so a file that appears under a new name already has its signature
  // beside it. If this write fails, the bytes are not written.
  if (Status written =
          writeFileAtomically(path + ".sig", update_store::signatureFileText(signatures));
      !written) {
    return written;
  }
  return writeFileAtomically(path, bytes);
}

// Counts up and stops at the first gap: with keys/1, keys/2 and keys/4 the answer is 2.
std::uint64_t newestStatementNumber(const std::string& store) {
  std::uint64_t number = 0;
  while (pathExists(inStore(store, "keys/" + std::to_string(number + 1)))) ++number;
  return number;
}

// The number only picks the file; it is not compared with the number that the statement holds.
Result<update_store::KeyStatement> readStatement(const std::string& store, std::uint64_t number) {
  const std::string path = inStore(store, "keys/" + std::to_string(number));
  Result<std::string> bytes = readFile(path, update_store::kMaxMetadataBytes);
  if (!bytes) return std::unexpected(bytes.error());
  update_store::Parsed<update_store::KeyStatement> statement =
      update_store::parseKeyStatement(*bytes);
  if (!statement.ok()) return formatFailure("read", path, statement.error);
  return std::move(statement.value);
}

}  // namespace publisher
