// The release store's parsers and writers under arbitrary bytes.
//
// The first byte picks what the rest is:
//   0-3  the text of a manifest, a channel file, a key statement or a signature file: parsing never
//        crashes, and a file that is read writes back to the same bytes and reads again the same
//   4-7  the seed of a well-formed value of that kind: written, it reads back as the same value
//   8    a time: one that reads writes back as the same text
//   9-12 the seed of a well-formed value of each kind, whose text then has one byte removed,
//        inserted or replaced: a text so near a good one that reads must write back to its bytes

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "store_format.h"

using fuzz::require;
using namespace update_store;

namespace {

template <typename Value, typename Parse, typename Write>
void readsBackItsBytes(std::string_view text, Parse parse, Write write) {
  const Parsed<Value> parsed = parse(text);
  if (!parsed.ok()) {
    require(parsed.error.fault != FormatFault::none, "a refusal names its fault");
    return;
  }
  const std::string written = write(parsed.value);
  require(written == text, "a file that is read writes back to the same bytes");
  const Parsed<Value> again = parse(written);
  require(again.ok() && again.value == parsed.value, "what is written reads as the same value");
}

template <typename Value, typename Parse, typename Write>
void valueReadsBack(const Value& value, Parse parse, Write write) {
  const std::string text = write(value);
  const Parsed<Value> parsed = parse(text);
  if (!parsed.ok()) std::fprintf(stderr, "%s\n", formatErrorText(parsed.error).c_str());
  require(parsed.ok(), "a well-formed value's text is read");
  require(parsed.value == value, "a well-formed value's text reads as the same value");
  require(write(parsed.value) == text, "and writes back to the same bytes");
}

std::string pick(FuzzedDataProvider& data, std::string_view alphabet, size_t min, size_t max) {
  const size_t length = data.ConsumeIntegralInRange<size_t>(min, max);
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += alphabet[data.ConsumeIntegralInRange<size_t>(0, alphabet.size() - 1)];
  }
  return text;
}

constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz0123456789-";
constexpr std::string_view kProduct =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
// Display text: ASCII, a few UTF-8 letters, no control character.
constexpr std::string_view kText = "aZ 09.,;:!?()[]{}'\"\\/~@#$%^&*+=<>|`";

std::string displayText(FuzzedDataProvider& data, size_t min, size_t max) {
  std::string text = pick(data, kText, min, max);
  if (data.ConsumeBool() && text.size() + 2 <= max) text += "\xC3\xA9";
  return text;
}

// An entry that the launcher's rules accept: elements that begin with "d" (never a device, never
// an owned name) of letters, digits and "_", joined by "/".
std::string entry(FuzzedDataProvider& data) {
  const size_t depth = data.ConsumeIntegralInRange<size_t>(1, 4);
  std::string text;
  for (size_t i = 0; i < depth; ++i) {
    if (i > 0) text += '/';
    text +=
        "d" + pick(data, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", 0, 12);
  }
  if (data.ConsumeBool()) text += ".dll";
  return text;
}

template <size_t N>
std::array<std::uint8_t, N> bytes(FuzzedDataProvider& data) {
  std::array<std::uint8_t, N> value{};
  for (auto& byte : value) byte = data.ConsumeIntegral<std::uint8_t>();
  return value;
}

std::uint64_t fuzzedNumber(FuzzedDataProvider& data, std::uint64_t min) {
  return data.ConsumeIntegralInRange<std::uint64_t>(min, kMaxNumber);
}

UtcTime time(FuzzedDataProvider& data) {
  return data.ConsumeIntegralInRange<UtcTime>(0, kLastTime);
}

std::string channelName(FuzzedDataProvider& data) { return "ch" + pick(data, kLower, 0, 62); }
std::string productName(FuzzedDataProvider& data) { return "P" + pick(data, kProduct, 0, 63); }

Manifest manifestOf(FuzzedDataProvider& data) {
  Manifest manifest;
  manifest.product = productName(data);
  manifest.channel = channelName(data);
  manifest.release = fuzzedNumber(data, 1);
  manifest.version = displayText(data, 1, kMaxVersionBytes);
  manifest.key_statement = fuzzedNumber(data, 1);
  manifest.expires = time(data);
  const size_t notes = data.ConsumeIntegralInRange<size_t>(0, 5);
  for (size_t i = 0; i < notes; ++i) manifest.notes.push_back(displayText(data, 0, 80));
  // Entries once each by their destination key, as the format has them.
  std::set<std::string> keys;
  const size_t blocking = data.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t i = 0; i < blocking; ++i) {
    std::string name = entry(data);
    if (keys.insert(entryKey(name)).second) manifest.blocking_files.push_back(std::move(name));
  }
  keys.clear();
  const size_t files = data.ConsumeIntegralInRange<size_t>(1, 20);
  for (size_t i = 0; i < files || manifest.files.empty(); ++i) {
    std::string name = entry(data);
    if (!keys.insert(entryKey(name)).second) continue;
    manifest.files.push_back({bytes<32>(data), fuzzedNumber(data, 0), std::move(name)});
  }
  sortEntries(manifest);
  return manifest;
}

Channel fuzzedChannel(FuzzedDataProvider& data) {
  Channel channel;
  channel.product = productName(data);
  channel.channel = channelName(data);
  channel.release = fuzzedNumber(data, 1);
  channel.manifest_sha256 = bytes<32>(data);
  channel.manifest_size = data.ConsumeIntegralInRange<std::uint64_t>(1, kMaxManifestBytes);
  channel.key_statement = fuzzedNumber(data, 1);
  channel.expires = time(data);
  return channel;
}

std::vector<PublicKey> keys(FuzzedDataProvider& data) {
  std::set<PublicKey> unique;
  const size_t count = data.ConsumeIntegralInRange<size_t>(1, kMaxKeys);
  for (size_t i = 0; i < count; ++i) unique.insert(bytes<64>(data));
  return {unique.begin(), unique.end()};
}

KeyStatement statementOf(FuzzedDataProvider& data) {
  KeyStatement statement;
  statement.product = productName(data);
  statement.number = fuzzedNumber(data, 1);
  statement.root_keys = keys(data);
  statement.release_keys = keys(data);
  if (data.ConsumeBool()) statement.expires = time(data);
  return statement;
}

SignatureFile signaturesOf(FuzzedDataProvider& data) {
  std::set<KeyId> ids;
  const size_t count = data.ConsumeIntegralInRange<size_t>(1, kMaxSignatures);
  for (size_t i = 0; i < count; ++i) ids.insert(bytes<32>(data));
  SignatureFile signatures;
  for (const KeyId& id : ids) signatures.push_back({id, bytes<64>(data)});
  return signatures;
}

// One byte of `text` removed, inserted or replaced, where and as `data` says.
std::string editedOnce(FuzzedDataProvider& data, std::string text) {
  const size_t at = data.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
  const char byte = static_cast<char>(data.ConsumeIntegral<uint8_t>());
  switch (data.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
      text.erase(at, 1);
      break;
    case 1:
      text.insert(at, 1, byte);
      break;
    default:
      text[at] = byte;
      break;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzedDataProvider seed(data + 1, size - 1);
  switch (data[0] % 13) {
    case 0:
      readsBackItsBytes<Manifest>(text, parseManifest, manifestText);
      break;
    case 1:
      readsBackItsBytes<Channel>(text, parseChannel, channelText);
      break;
    case 2:
      readsBackItsBytes<KeyStatement>(text, parseKeyStatement, keyStatementText);
      break;
    case 3:
      readsBackItsBytes<SignatureFile>(text, parseSignatureFile, signatureFileText);
      break;
    case 4:
      valueReadsBack(manifestOf(seed), parseManifest, manifestText);
      break;
    case 5:
      valueReadsBack(fuzzedChannel(seed), parseChannel, channelText);
      break;
    case 6:
      valueReadsBack(statementOf(seed), parseKeyStatement, keyStatementText);
      break;
    case 7:
      valueReadsBack(signaturesOf(seed), parseSignatureFile, signatureFileText);
      break;
    case 9: {
      const std::string good = manifestText(manifestOf(seed));
      readsBackItsBytes<Manifest>(editedOnce(seed, good), parseManifest, manifestText);
      break;
    }
    case 10: {
      const std::string good = channelText(fuzzedChannel(seed));
      readsBackItsBytes<Channel>(editedOnce(seed, good), parseChannel, channelText);
      break;
    }
    case 11: {
      const std::string good = keyStatementText(statementOf(seed));
      readsBackItsBytes<KeyStatement>(editedOnce(seed, good), parseKeyStatement, keyStatementText);
      break;
    }
    case 12: {
      const std::string good = signatureFileText(signaturesOf(seed));
      readsBackItsBytes<SignatureFile>(editedOnce(seed, good), parseSignatureFile,
                                       signatureFileText);
      break;
    }
    default:
      if (const std::optional<UtcTime> time = parseTime(text)) {
        require(timeText(*time) == text, "a time that reads writes back as the same text");
      }
      break;
  }
  return 0;
}
