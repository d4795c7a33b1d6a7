// The release store's metadata, format 1 (README, "The release store"): the manifest, the channel
// file, key statements and signature files, read strictly and written back byte for byte, and the
// decisions of trust taken on them. No windows.h and no cryptography of its own: the caller plugs
// in its SHA-256 and its ECDSA check (CNG in the client, libcrypto in the publisher).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace update_store {

inline constexpr std::uint64_t kMaxNumber = (std::uint64_t{1} << 53) - 1;
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxManifestFiles = 1'000'000;
inline constexpr std::size_t kMaxMetadataBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxSignatureFileBytes = 4096;
inline constexpr std::size_t kMaxSignatures = 8;
inline constexpr std::size_t kMaxNameBytes = 64;
inline constexpr std::size_t kMaxVersionBytes = 64;
inline constexpr std::size_t kMaxNotes = 100;
inline constexpr std::size_t kMaxNoteBytes = 1000;
inline constexpr std::size_t kMaxBlockingFiles = 1000;
inline constexpr std::size_t kMaxEntryBytes = 65535;
inline constexpr std::size_t kMaxKeys = 16;
// A client reads at most this many key statements in one check.
inline constexpr std::uint64_t kMaxStatementSteps = 1000;

using Sha256 = std::array<std::uint8_t, 32>;
using KeyId = Sha256;                                 // the SHA-256 of the raw public key
using PublicKey = std::array<std::uint8_t, 64>;       // P-256 X‖Y
using SignatureBytes = std::array<std::uint8_t, 64>;  // ECDSA r‖s
using UtcTime = std::int64_t;                         // seconds since 1970-01-01T00:00:00Z

struct ManifestFile {
  Sha256 sha256{};
  std::uint64_t size = 0;
  std::string entry;
  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string product;
  std::string channel;
  std::uint64_t release = 0;
  std::string version;
  std::uint64_t key_statement = 0;
  UtcTime expires = 0;
  std::vector<std::string> notes;
  std::vector<std::string> blocking_files;  // ascending by destination key
  std::vector<ManifestFile> files;          // ascending by destination key
  bool operator==(const Manifest&) const = default;
};

struct Channel {
  std::string product;
  std::string channel;
  std::uint64_t release = 0;
  Sha256 manifest_sha256{};
  std::uint64_t manifest_size = 0;
  std::uint64_t key_statement = 0;
  UtcTime expires = 0;
  bool operator==(const Channel&) const = default;
};

struct KeyStatement {
  std::string product;
  std::uint64_t number = 0;             // 0 stands for the application's own root keys
  std::vector<PublicKey> root_keys;     // ascending
  std::vector<PublicKey> release_keys;  // ascending
  std::optional<UtcTime> expires;
  bool operator==(const KeyStatement&) const = default;
};

struct Signature {
  KeyId key_id{};
  SignatureBytes signature{};
  bool operator==(const Signature&) const = default;
};
using SignatureFile = std::vector<Signature>;  // ascending by key id

// Why a file is refused; tests compare these, the client shows the text.
enum class FormatFault {
  none,
  too_large,        // over the file's bound
  not_text,         // a byte order mark, a control character, not UTF-8, an empty line, no final LF
  bad_header,       // the first line is not `update-store <kind> <version>` of the kind expected
  unknown_version,  // a format version that this reader does not know
  unknown_line,     // a name that the kind does not have
  repeated_line,    // a line that the kind has once, given again
  missing_line,     // a line that the kind needs is missing (or out of its place)
  out_of_order,     // repeated lines not in ascending order, or a line after its place
  duplicate,        // two entries with one destination, a key or a signer given twice
  bad_value,        // a value of the wrong form
  too_many,         // more repeated lines than the bound
};

struct FormatError {
  FormatFault fault = FormatFault::none;
  std::size_t line = 0;  // from 1; 0 for the file as a whole
  std::string detail;    // the line's name and what is wrong with it
  bool ok() const { return fault == FormatFault::none; }
};

// "line 4: repeated line: product", "too large: over 65536 bytes".
std::string formatErrorText(const FormatError& error);

template <typename Value>
struct Parsed {
  Value value{};
  FormatError error;
  bool ok() const { return error.ok(); }
};

Parsed<Manifest> parseManifest(std::string_view text);
Parsed<Channel> parseChannel(std::string_view text);
Parsed<KeyStatement> parseKeyStatement(std::string_view text);
Parsed<SignatureFile> parseSignatureFile(std::string_view text);

// The file's text for a value; a value that the parser would refuse gives text that it refuses.
std::string manifestText(const Manifest& manifest);
std::string channelText(const Channel& channel);
std::string keyStatementText(const KeyStatement& statement);
std::string signatureFileText(const SignatureFile& signatures);

// Lowercase hexadecimal; fromHex takes exactly 2 * N lowercase digits.
std::string toHex(std::span<const std::uint8_t> bytes);
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fromHex(std::string_view text);

// A decimal number from `min` to kMaxNumber, without sign or leading zero.
std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t min);

// `YYYY-MM-DDThh:mm:ssZ`, a real date from 1970 to 9999; timeText takes a time in that range.
std::optional<UtcTime> parseTime(std::string_view text);
std::string timeText(UtcTime time);
inline constexpr UtcTime kLastTime = 253402300799;  // 9999-12-31T23:59:59Z

// The order of a manifest's entries: the launcher's destination key, compared byte by byte.
std::string entryKey(std::string_view entry);
// Sorts the files and the blocking files into that order.
void sortEntries(Manifest& manifest);

// What the client and the publisher plug in.
struct Crypto {
  std::function<Sha256(std::string_view bytes)> sha256;
  // Whether `signature` is the key's ECDSA P-256 signature over the SHA-256 of `bytes`.
  std::function<bool(const PublicKey& key, std::string_view bytes, const SignatureBytes& signature)>
      verify;
};

KeyId keyIdOf(const PublicKey& key, const Crypto& crypto);

enum class TrustFault {
  none,
  wrong_product,
  wrong_channel,
  expired,              // the channel file, the manifest or a key statement (freeze)
  replayed_statement,   // a key statement at or below the newest accepted one
  statement_gap,        // a key statement that does not follow the newest accepted one
  unknown_statement,    // metadata that names a key statement newer than the newest accepted
  too_many_statements,  // more than kMaxStatementSteps to read
  bad_signature,        // a signature by a key that counts does not verify
  not_signed,           // no signature by a key that counts
  retired_key,          // signed only by a key that a newer statement retired
  new_root_not_signed,  // a root key that a statement adds has not signed it
  older_than_installed,
  older_than_accepted,
  manifest_mismatch,  // the manifest is not the one that the channel file names
};

struct TrustError {
  TrustFault fault = TrustFault::none;
  std::string detail;  // the text for the client's error
  bool ok() const { return fault == TrustFault::none; }
};

// The application's root keys, standing as statement 0.
KeyStatement rootStatement(std::string product, std::vector<PublicKey> root_keys);

// Whether `next` (whose exact bytes are `bytes`, signed by `signatures`) may follow `newest`: the
// same product, the next number, not expired, signed by a root key of `newest` and by every root
// key that it adds; a signature by one of those keys that does not verify refuses it.
TrustError acceptStatement(const KeyStatement& newest, const KeyStatement& next,
                           std::string_view bytes, const SignatureFile& signatures, UtcTime now,
                           const Crypto& crypto);

// The ids of the keys (root and release) that `older` has and `newer` does not.
std::vector<KeyId> retiredKeys(const KeyStatement& older, const KeyStatement& newer,
                               const Crypto& crypto);

// Whether metadata bytes are signed by a release key of `newest`: at least one signature by such
// a key verifies and none by such a key fails. Signed only by a key of `retired`: retired_key.
TrustError checkReleaseSignature(std::string_view bytes, const SignatureFile& signatures,
                                 const KeyStatement& newest, std::span<const KeyId> retired,
                                 const Crypto& crypto);

// The statements to read after the newest accepted one, `held`, for metadata that names
// statement `named`: held + 1 to named (none when named <= held), at most kMaxStatementSteps.
TrustError statementsToRead(std::uint64_t held, std::uint64_t named);

// What the client knows when it decides about a channel and its manifest.
struct ReleaseFacts {
  std::string_view product;
  std::string_view channel;
  std::optional<std::uint64_t> installed_release;  // nothing when the installation has none
  std::optional<std::uint64_t> highest_accepted;   // the highest release ever accepted
  UtcTime now = 0;
};

// Whether the channel file, its signature checked against `newest`, may be acted on: product,
// channel, a statement no newer than `newest`, neither expired, and a release not below the
// installed one or the highest accepted (a release equal to the installed one: nothing new).
TrustError acceptChannel(const Channel& channel, const KeyStatement& newest,
                         const ReleaseFacts& facts);

// Whether the manifest, read as `manifest_sha256` and `manifest_size`, is the one that the
// accepted channel file names, for the same product, channel and release, and not expired.
TrustError acceptManifest(const Manifest& manifest, const Sha256& manifest_sha256,
                          std::uint64_t manifest_size, const Channel& channel,
                          const KeyStatement& newest, const ReleaseFacts& facts);

// Why the channel's release, accepted, is not offered: it is the installed one, or it is at or
// below the release that a rollback or a downgrade undid (offered again only once a higher one is
// published).
enum class NotOffered { none, installed, rolled_back };
NotOffered whyNotOffered(std::uint64_t channel_release, std::optional<std::uint64_t> installed,
                         std::optional<std::uint64_t> rolled_back);

// What a backup kept by a staging from a store records: the release that it puts back and the
// release of the update that it belongs to, as "<restored><TAB><update>" and a LF.
struct BackupRelease {
  std::uint64_t restored = 0;
  std::uint64_t update = 0;
};
std::string backupReleaseText(const BackupRelease& release);
// Nothing for text of another form.
std::optional<BackupRelease> parseBackupRelease(std::string_view text);

}  // namespace update_store
