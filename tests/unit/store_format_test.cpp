/*
 * Checks the reading and writing of four line-based text files (manifest, channel, key statement,
 * signatures) and the decisions that accept or refuse what was read. The format tests start from
 * one well-formed text of each kind, change a line of it and compare the fault and the line where
 * the reader stops. The trust tests build statements, signatures and facts in memory and pass them
 * to the accepting functions with a fake Crypto and a fixed time, so neither keys nor a clock are
 * needed. The sample texts are shared: a line added to one shifts the expected line numbers in the
 * tables, and the channel and the manifest must go on naming the same product, channel, release
 * and key statement.
 */
#include "store_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "table.h"

namespace update_store {
namespace {

using updater::test::expectEachRow;
using updater::test::Row;

// 64 hex digits stand for 32 bytes, so this reads as 32 bytes of 0xaa. The letters matter: kShaA
// sorts before kShaB, which keeps the two lines of kSignatures in the order the reader asks for.
const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');

// The numbers at the right are the ones that withLine and insertedAt take and that a Refusal
// reports. The text has 12 lines, so 13 means just after the end. The second file has size 0,
// which shows that an empty file may be listed.
const std::string kManifest =
    "update-store manifest 1\n"        // 1
    "product\tBroxManager\n"           // 2
    "channel\tstable\n"                // 3
    "release\t12\n"                    // 4
    "version\t2.4.1 (beta)\n"          // 5
    "keys\t3\n"                        // 6
    "expires\t2027-06-30T00:00:00Z\n"  // 7
    "notes\tFaster start.\n"           // 8
    "notes\t\n"                        // 9
    "blocking\tbrox_manager.exe\n"     // 10
    "file\t" +
    kShaA +
    "\t4\tbrox_manager.exe\n"  // 11
    "file\t" +
    kShaB + "\t0\tplugins/sample_plugin.dll\n";  // 12

const std::string kChannel =
    "update-store channel 1\n"
    "product\tBroxManager\n"
    "channel\tstable\n"
    "release\t12\n"
    "manifest\t" +
    kShaA +
    "\t1234\n"
    "keys\t3\n"
    "expires\t2027-01-07T00:00:00Z\n";

// 128 hex digits are 64 bytes. The first digits 1, 2 and c put the keys in ascending order, which
// the two root lines of kKeys rely on. A signature has the same length, so kKeyA and kKeyB also
// fill the signature field in kSignatures.
const std::string kKeyA(128, '1');
const std::string kKeyB(128, '2');
const std::string kKeyC(128, 'c');

const std::string kKeys =
    "update-store keys 1\n"
    "product\tBroxManager\n"
    "number\t3\n"
    "root\t" +
    kKeyA +
    "\n"
    "root\t" +
    kKeyB +
    "\n"
    "release-key\t" +
    kKeyC +
    "\n"
    "expires\t2030-01-01T00:00:00Z\n";

// Each line holds a key id of 64 digits and a signature of 128, sorted by key id. Reading checks
// their form alone, so these signatures need not verify against a key.
const std::string kSignatures =
    "update-store signatures 1\n"
    "signature\t" +
    kShaA + "\t" + kKeyA +
    "\n"
    "signature\t" +
    kShaB + "\t" + kKeyB + "\n";

// Line `number` (from 1) of `text` replaced by `lines` (several, or none to remove it).
std::string withLine(const std::string& text, std::size_t number, const std::string& lines) {
  std::size_t start = 0;
  for (std::size_t i = 1; i < number; ++i) start = text.find('\n', start) + 1;
  // The end lies past the newline, so the old line goes with its newline and the new text has to
  // bring its own. Where two lines are removed by nested calls, the inner call takes the later
  // one, so that the number of the earlier one still holds.
  const std::size_t end = text.find('\n', start) + 1;
  return text.substr(0, start) + lines + text.substr(end);
}

// Line `lines` inserted before line `number`.
std::string insertedAt(const std::string& text, std::size_t number, const std::string& lines) {
  // Here number may be one past the last line. For 13 in the 12 lines of kManifest the loop passes
  // 12 newlines, start equals the size, and the new line is appended.
  std::size_t start = 0;
  for (std::size_t i = 1; i < number; ++i) start = text.find('\n', start) + 1;
  return text.substr(0, start) + lines + text.substr(start);
}

struct Refusal {
  FormatFault fault = FormatFault::none;
  std::size_t line = 0;
  bool operator==(const Refusal&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refusal.
// Without it a failed row would be printed as raw bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << "fault " << static_cast<int>(refusal.fault) << " at line " << refusal.line;
}

// One template serves the four parsers, since their results differ in the type of value but carry
// the same error.
template <typename Value>
Refusal refusalOf(const Parsed<Value>& parsed) {
  return {parsed.error.fault, parsed.error.line};
}

// Each well-formed file reads, and writing what was read gives back its bytes.
TEST(StoreFormat, WellFormedFilesReadAndWriteBackTheSameBytes) {
  const Parsed<Manifest> manifest = parseManifest(kManifest);
  // An ASSERT, because the checks after it read the value, which means something only when the
  // parse succeeded.
  ASSERT_TRUE(manifest.ok()) << formatErrorText(manifest.error);
  EXPECT_EQ(manifest.value.release, 12u);
  EXPECT_EQ(manifest.value.version, "2.4.1 (beta)");
  // The line with a tab and nothing after it is kept as an empty note. Dropping it would lose a
  // line when the manifest is written back.
  EXPECT_EQ(manifest.value.notes, (std::vector<std::string>{"Faster start.", ""}));
  // Stops the test before files[1] is indexed if an entry is missing.
  ASSERT_EQ(manifest.value.files.size(), 2u);
  EXPECT_EQ(manifest.value.files[1].entry, "plugins/sample_plugin.dll");
  EXPECT_EQ(manifest.value.files[0].size, 4u);
  EXPECT_EQ(manifest.value.files[0].sha256[0], 0xaa);
  // Comparing whole texts covers the fields not checked one by one above. Equal bytes matter
  // because hashes and signatures are taken over the text, not over the parsed fields.
  EXPECT_EQ(manifestText(manifest.value), kManifest);

  const Parsed<Channel> channel = parseChannel(kChannel);
  ASSERT_TRUE(channel.ok()) << formatErrorText(channel.error);
  EXPECT_EQ(channel.value.manifest_size, 1234u);
  EXPECT_EQ(channelText(channel.value), kChannel);

  const Parsed<KeyStatement> keys = parseKeyStatement(kKeys);
  ASSERT_TRUE(keys.ok()) << formatErrorText(keys.error);
  EXPECT_EQ(keys.value.root_keys.size(), 2u);
  EXPECT_TRUE(keys.value.expires.has_value());
  EXPECT_EQ(keyStatementText(keys.value), kKeys);
  const std::string without_expiry = withLine(kKeys, 7, "");
  const Parsed<KeyStatement> lasting = parseKeyStatement(without_expiry);
  ASSERT_TRUE(lasting.ok()) << formatErrorText(lasting.error);
  EXPECT_FALSE(lasting.value.expires.has_value());
  EXPECT_EQ(keyStatementText(lasting.value), without_expiry);

  const Parsed<SignatureFile> signatures = parseSignatureFile(kSignatures);
  ASSERT_TRUE(signatures.ok()) << formatErrorText(signatures.error);
  EXPECT_EQ(signatures.value.size(), 2u);
  EXPECT_EQ(signatureFileText(signatures.value), kSignatures);
}

// Values at the edges of their forms are read.
TEST(StoreFormat, ValuesAtTheirBoundsAreRead) {
  // Most rows sit right beside a refused one in the next test. 9007199254740991 is 2^53 - 1, and
  // one more is refused. A name of 64 characters passes and one of 65 does not; a note may have
  // 1000 bytes but not 1001. "console" passes though "con" is a reserved name, so the whole name
  // is compared and not its start. The bytes C2 A0 pass, while C2 9F, the last C1 control
  // character, is refused.
  const std::vector<std::string> accepted = {
      withLine(kManifest, 4, "release\t9007199254740991\n"),
      withLine(kManifest, 2, "product\t" + std::string(64, 'P') + "\n"),
      withLine(kManifest, 2, "product\t0.a_b-C\n"),
      withLine(kManifest, 3, "channel\t" + std::string(64, 'c') + "\n"),
      withLine(kManifest, 3, "channel\tconsole\n"),
      withLine(kManifest, 5, "version\t" + std::string(64, 'v') + "\n"),
      withLine(kManifest, 5, "version\tversion \xC3\xA9t\xC3\xA9\n"),
      withLine(kManifest, 8, "notes\tnon-breaking\xC2\xA0space \xC2\xA9\n"),
      withLine(kManifest, 7, "expires\t2028-02-29T23:59:59Z\n"),
      withLine(kManifest, 8, "notes\t" + std::string(1000, 'n') + "\n"),
      withLine(kManifest, 10, ""),                  // no blocking file
      withLine(kManifest, 9, "") + "",              // one notes line
      withLine(withLine(kManifest, 9, ""), 8, ""),  // no notes
      withLine(kManifest, 12, "file\t" + kShaB + "\t9007199254740991\tplugins/\xC3\xA9.dll\n"),
  };
  // The checks are EXPECTs, so one bad text does not hide the ones after it, and the trace tells
  // which text failed.
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    const Parsed<Manifest> parsed = parseManifest(text);
    EXPECT_TRUE(parsed.ok()) << formatErrorText(parsed.error);
    EXPECT_EQ(manifestText(parsed.value), text);
  }
}

// Each malformed manifest is refused with its fault and the line where it stands.
TEST(StoreFormat, MalformedManifestsAreRefusedAtTheirLine) {
  using F = FormatFault;
  const std::string entry_line_a = "file\t" + kShaA + "\t4\t";
  std::string notes_101;
  for (int i = 0; i < 101; ++i) notes_101 += "notes\tn\n";
  const std::vector<Row<std::string, Refusal>> rows = {
      {"\xEF\xBB\xBF" + kManifest, {F::not_text, 1}},
      {withLine(kManifest, 2, "product\tBroxManager\r\n"), {F::not_text, 2}},
      {withLine(kManifest, 5, std::string("version\t2\0", 10) + "\n"), {F::not_text, 5}},
      {withLine(kManifest, 8, "notes\tbell\x07\n"), {F::not_text, 8}},
      {withLine(kManifest, 8, "notes\tdelete\x7F\n"), {F::not_text, 8}},
      {withLine(kManifest, 8, "notes\tnext line\xC2\x85\n"), {F::not_text, 8}},
      {withLine(kManifest, 8, "notes\tC1 end\xC2\x9F\n"), {F::not_text, 8}},
      {withLine(kManifest, 8, "notes\t\xC3\n"), {F::not_text, 8}},
      {withLine(kManifest, 8, "notes\t\xED\xA0\x80\n"), {F::not_text, 8}},  // a surrogate
      {kManifest + "\n", {F::not_text, 13}},
      {withLine(kManifest, 9, "\n"), {F::not_text, 9}},
      {kManifest.substr(0, kManifest.size() - 1), {F::not_text, 0}},
      {"", {F::bad_header, 1}},
      {withLine(kManifest, 1, "update-store channel 1\n"), {F::bad_header, 1}},
      {withLine(kManifest, 1, "update-store manifest 01\n"), {F::bad_header, 1}},
      {withLine(kManifest, 1, "update-store  manifest 1\n"), {F::bad_header, 1}},
      {withLine(kManifest, 1, "update-store manifest 1 \n"), {F::bad_header, 1}},
      {withLine(kManifest, 1, "update-store manifest 2\n"), {F::unknown_version, 1}},
      {insertedAt(kManifest, 3, "comment\tx\n"), {F::unknown_line, 3}},
      {insertedAt(kManifest, 13, "signature\tx\n"), {F::unknown_line, 13}},
      {withLine(kManifest, 2, "product\n"), {F::unknown_line, 2}},
      {withLine(kManifest, 3, "channel\n"), {F::unknown_line, 3}},
      // A line of a name alone is no field, and "notes<TAB>" would not give back its bytes.
      {withLine(kManifest, 9, "notes\n"), {F::unknown_line, 9}},
      {withLine(kManifest, 2, "Product\tBroxManager\n"), {F::unknown_line, 2}},
      {insertedAt(kManifest, 4, "channel\tstable\n"), {F::repeated_line, 4}},
      {insertedAt(kManifest, 13, "expires\t2027-06-30T00:00:00Z\n"), {F::repeated_line, 13}},
      {withLine(kManifest, 5, ""), {F::missing_line, 5}},
      {withLine(kManifest, 7, ""), {F::missing_line, 7}},
      {withLine(withLine(kManifest, 12, ""), 11, ""), {F::missing_line, 11}},
      {insertedAt(withLine(kManifest, 8, ""), 10, "notes\tlate\n"), {F::out_of_order, 10}},
      {insertedAt(kManifest, 13, "blocking\tlate.dll\n"), {F::out_of_order, 13}},
      {withLine(kManifest, 4, "release\t012\n"), {F::bad_value, 4}},
      {withLine(kManifest, 4, "release\t0\n"), {F::bad_value, 4}},
      {withLine(kManifest, 4, "release\t+12\n"), {F::bad_value, 4}},
      {withLine(kManifest, 4, "release\t9007199254740992\n"), {F::bad_value, 4}},
      {withLine(kManifest, 4, "release\t18446744073709551617\n"), {F::bad_value, 4}},
      {withLine(kManifest, 4, "release\t12\tx\n"), {F::bad_value, 4}},
      {withLine(kManifest, 2, "product\tBrox Manager\n"), {F::bad_value, 2}},
      {withLine(kManifest, 2, "product\t.brox\n"), {F::bad_value, 2}},
      {withLine(kManifest, 2, "product\t" + std::string(65, 'P') + "\n"), {F::bad_value, 2}},
      {withLine(kManifest, 3, "channel\tStable\n"), {F::bad_value, 3}},
      {withLine(kManifest, 3, "channel\t1st\n"), {F::bad_value, 3}},
      {withLine(kManifest, 3, "channel\tcon\n"), {F::bad_value, 3}},
      {withLine(kManifest, 3, "channel\tlpt1\n"), {F::bad_value, 3}},
      {withLine(kManifest, 3, "channel\t\n"), {F::bad_value, 3}},
      {withLine(kManifest, 5, "version\t\n"), {F::bad_value, 5}},
      {withLine(kManifest, 5, "version\t" + std::string(65, 'v') + "\n"), {F::bad_value, 5}},
      {withLine(kManifest, 6, "keys\t0\n"), {F::bad_value, 6}},
      {withLine(kManifest, 7, "expires\t2027-02-29T00:00:00Z\n"), {F::bad_value, 7}},
      {withLine(kManifest, 7, "expires\t2027-06-30 00:00:00Z\n"), {F::bad_value, 7}},
      {withLine(kManifest, 8, "notes\ta\tb\n"), {F::bad_value, 8}},
      {withLine(kManifest, 8, "notes\t" + std::string(1001, 'n') + "\n"), {F::bad_value, 8}},
      {withLine(kManifest, 8, notes_101), {F::too_many, 108}},
      {withLine(kManifest, 10, "blocking\tlauncher.exe\n"), {F::bad_value, 10}},
      {withLine(kManifest, 10, "blocking\t../outside.exe\n"), {F::bad_value, 10}},
      {withLine(kManifest, 10, "blocking\tb.dll\nblocking\ta.dll\n"), {F::out_of_order, 11}},
      {withLine(kManifest, 10, "blocking\ta.dll\nblocking\tA.DLL\n"), {F::duplicate, 11}},
      {withLine(kManifest, 11, entry_line_a + "../evil.dll\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, entry_line_a + "C:/evil.dll\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, entry_line_a + "files_to_update/x.dll\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, entry_line_a + "launcher.log\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, entry_line_a + "nul.txt\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, entry_line_a + "lib/\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, entry_line_a + "a\tb.dll\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, entry_line_a + std::string(65536, 'x') + "\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, "file\t" + std::string(64, 'A') + "\t4\tbrox_manager.exe\n"),
       {F::bad_value, 11}},
      {withLine(kManifest, 11, "file\t" + std::string(63, 'a') + "\t4\tbrox_manager.exe\n"),
       {F::bad_value, 11}},
      {withLine(kManifest, 11, "file\t" + kShaA + "\t04\tbrox_manager.exe\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, "file\t" + kShaA + "\t-4\tbrox_manager.exe\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, "file\t" + kShaA + "\tbrox_manager.exe\n"), {F::bad_value, 11}},
      {withLine(kManifest, 11, "file\t" + kShaA + "\t4\tzz.dll\n"), {F::out_of_order, 12}},
      {withLine(kManifest, 11, "file\t" + kShaA + "\t4\tPlugins/Sample_Plugin.DLL\n"),
       {F::duplicate, 12}},
      // Windows drops a final dot: both name one file.
      {withLine(kManifest, 11, "file\t" + kShaA + "\t4\tplugins/sample_plugin.dll.\n"),
       {F::duplicate, 12}},
      {withLine(kManifest, 11, "file\t" + kShaA + "\t4\tplugins//./sample_plugin.dll\n"),
       {F::duplicate, 12}},
  };
  expectEachRow(rows, [](const std::string& text) { return refusalOf(parseManifest(text)); });
}

// The other three readers share the rules of the manifest for headers, order, repeats and values;
// the rows here cover the limits and lines of their own.
TEST(StoreFormat, MalformedChannelsKeysAndSignaturesAreRefusedAtTheirLine) {
  using F = FormatFault;
  const std::vector<Row<std::string, Refusal>> channels = {
      {withLine(kChannel, 5, "manifest\t" + kShaA + "\t0\n"), {F::bad_value, 5}},
      {withLine(kChannel, 5, "manifest\t" + kShaA + "\t67108865\n"), {F::bad_value, 5}},
      {withLine(kChannel, 5, "manifest\t" + kShaA + "\n"), {F::bad_value, 5}},
      {withLine(kChannel, 5, ""), {F::missing_line, 5}},
      {withLine(kChannel, 7, ""), {F::missing_line, 7}},
      {kChannel + "expires\t2027-01-07T00:00:00Z\n", {F::repeated_line, 8}},
      {kChannel + "note\tx\n", {F::unknown_line, 8}},
      {withLine(kChannel, 1, "update-store manifest 1\n"), {F::bad_header, 1}},
  };
  expectEachRow(channels, [](const std::string& text) { return refusalOf(parseChannel(text)); });

  std::string roots_17;
  for (int i = 0; i < 17; ++i) {
    std::string key(128, 'a');
    // The last two digits count in hex: 9 gives "09", 15 gives "0f" and 16 gives "10". Equal or
    // falling keys would be refused earlier, as duplicate or out of order.
    key[126] = "0123456789abcdef"[i / 16];
    key[127] = "0123456789abcdef"[i % 16];
    roots_17 += "root\t" + key + "\n";
  }
  const std::vector<Row<std::string, Refusal>> statements = {
      {withLine(kKeys, 4, "root\t" + kKeyB + "\nroot\t" + kKeyA + "\n"), {F::out_of_order, 5}},
      {withLine(kKeys, 5, "root\t" + kKeyA + "\n"), {F::duplicate, 5}},
      {withLine(withLine(kKeys, 5, ""), 4, roots_17), {F::too_many, 20}},
      {withLine(withLine(kKeys, 5, ""), 4, ""), {F::missing_line, 4}},
      {withLine(kKeys, 6, ""), {F::missing_line, 6}},
      {withLine(kKeys, 6, "release-key\t" + std::string(126, 'c') + "\n"), {F::bad_value, 6}},
      {withLine(kKeys, 6, "release-key\t" + std::string(128, 'C') + "\n"), {F::bad_value, 6}},
      {withLine(kKeys, 3, "number\t-3\n"), {F::bad_value, 3}},
      {withLine(kKeys, 7, "expires\tnever\n"), {F::bad_value, 7}},
      {kKeys + "expires\t2030-01-01T00:00:00Z\n", {F::repeated_line, 8}},
      {insertedAt(kKeys, 7, "root\t" + kKeyC + "\n"), {F::out_of_order, 7}},
  };
  expectEachRow(statements,
                [](const std::string& text) { return refusalOf(parseKeyStatement(text)); });

  const std::string line_a = "signature\t" + kShaA + "\t" + kKeyA + "\n";
  const std::string line_b = "signature\t" + kShaB + "\t" + kKeyB + "\n";
  std::string nine;
  for (int i = 0; i < 9; ++i) {
    nine += "signature\t" + std::string(63, 'a') + std::to_string(i) + "\t" + kKeyA + "\n";
  }
  const std::vector<Row<std::string, Refusal>> signatures = {
      {"update-store signatures 1\n", {F::missing_line, 2}},
      {"update-store signatures 1\n" + line_b + line_a, {F::out_of_order, 3}},
      {"update-store signatures 1\n" + line_a + line_a, {F::duplicate, 3}},
      {"update-store signatures 1\n" + nine, {F::too_many, 10}},
      {"update-store signatures 1\nsignature\t" + kShaA + "\n", {F::bad_value, 2}},
      {"update-store signatures 1\nsignature\t" + kShaA + "\t" + kShaA + "\n", {F::bad_value, 2}},
  };
  expectEachRow(signatures,
                [](const std::string& text) { return refusalOf(parseSignatureFile(text)); });
}

// A file over its bound is refused before its bytes are looked at; one at the bound is read.
TEST(StoreFormat, FilesOverTheirBoundAreRefused) {
  // Line 2 ends in a CR: a file at its bound is read as far as that line.
  std::string manifest = withLine(kManifest, 2, "product\tBroxManager\r\n");
  manifest.insert(manifest.size() - 1, kMaxManifestBytes - manifest.size(), 'p');
  ASSERT_EQ(manifest.size(), kMaxManifestBytes);
  EXPECT_EQ(refusalOf(parseManifest(manifest)), (Refusal{FormatFault::not_text, 2}));
  EXPECT_EQ(refusalOf(parseManifest(manifest + "x")), (Refusal{FormatFault::too_large, 0}));

  std::string channel = kChannel;
  channel.insert(channel.size() - 1, kMaxMetadataBytes - channel.size(), 'x');
  ASSERT_EQ(channel.size(), kMaxMetadataBytes);
  EXPECT_EQ(refusalOf(parseChannel(channel)), (Refusal{FormatFault::bad_value, 7}));
  EXPECT_EQ(refusalOf(parseChannel(channel + "\n")), (Refusal{FormatFault::too_large, 0}));
  // Text of newlines alone has faults of its own. Getting too_large for it shows that the size is
  // looked at first.
  EXPECT_EQ(refusalOf(parseKeyStatement(std::string(kMaxMetadataBytes + 1, '\n'))),
            (Refusal{FormatFault::too_large, 0}));
  EXPECT_EQ(refusalOf(parseSignatureFile(std::string(kMaxSignatureFileBytes + 1, '\n'))),
            (Refusal{FormatFault::too_large, 0}));
}

// The refusal's text names the line and what is wrong, for the client's error.
TEST(StoreFormat, RefusalTextNamesLineAndField) {
  // The repeated field is named by the detail of the error, which Refusal leaves out; this is the
  // test that holds the wording.
  const Parsed<Manifest> parsed = parseManifest(insertedAt(kManifest, 4, "channel\tstable\n"));
  EXPECT_EQ(formatErrorText(parsed.error), "line 4: repeated line: channel");
}

// A time has one spelling, so that writing a time that was read gives back its bytes. Offsets,
// fractions, a lowercase z and a second of 60 are refused.
TEST(StoreFormat, TimesReadOnlyInTheirOneForm) {
  // Values are seconds since 1970. The second row worked out: that year starts at 946684800, 59
  // days of 86400 add 5097600, and 12:34:56 adds 45296, together 951827696. The year 2000 has a
  // leap day because it divides by 400; 2100 does not, so its 29 February is refused.
  const std::vector<Row<std::string, std::optional<UtcTime>>> rows = {
      {"1970-01-01T00:00:00Z", 0},
      {"2000-02-29T12:34:56Z", 951827696},
      {"2026-12-18T04:00:00Z", 1797566400},
      {"9999-12-31T23:59:59Z", kLastTime},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2100-02-29T00:00:00Z", std::nullopt},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-00-10T00:00:00Z", std::nullopt},
      {"2026-01-00T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:60:00Z", std::nullopt},
      {"2026-01-01T00:00:60Z", std::nullopt},
      {"2026-01-01 00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-01-01T00:00:00z", std::nullopt},
      {"2026-01-01T00:00:00+00:00", std::nullopt},
      {"2026-1-01T00:00:00Z", std::nullopt},
      {"+026-01-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.5Z", std::nullopt},
      {"", std::nullopt},
  };
  expectEachRow(rows, [](const std::string& text) { return parseTime(text); });
  // The opposite direction, from number to text and back. 4107542399 is the last second of
  // February 2100, where a wrong leap day would show, and kLastTime is the upper end of the range.
  for (const UtcTime time : {UtcTime{0}, UtcTime{951827696}, UtcTime{4107542399}, kLastTime}) {
    EXPECT_EQ(parseTime(timeText(time)), time);
  }
}

TEST(StoreFormat, HexIsLowercaseOfExactLength) {
  // 32 bytes need exactly 64 digits. The last two rows have the right length with one wrong
  // character, a "g" and a space, so the length check alone cannot refuse them.
  const std::vector<Row<std::string, bool>> rows = {
      {std::string(64, 'f'), true},         {"0123456789abcdef" + std::string(48, '0'), true},
      {std::string(64, 'F'), false},        {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},        {std::string(62, 'a') + "g0", false},
      {std::string(62, 'a') + " 0", false},
  };
  expectEachRow(rows, [](const std::string& text) { return fromHex<32>(text).has_value(); });
  // Digits three and four make byte 1, which must come out as 0xff and not as a negative value.
  const std::optional<Sha256> bytes = fromHex<32>("00ff7f" + std::string(58, '0'));
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[1], 0xff);
  EXPECT_EQ(toHex(*bytes), "00ff7f" + std::string(58, '0'));
}

// Entries sort by where Windows writes them, whatever their spelling.
TEST(StoreFormat, EntriesSortByDestination) {
  Manifest manifest;
  // Sorted by plain bytes, the two entries with capitals would come first. The expected order
  // mixes them with the others, so it depends on case being ignored.
  manifest.files = {{{}, 1, "b.dll"}, {{}, 2, "A/z.dll"}, {{}, 3, "a.dll"}, {{}, 4, "B/a.dll"}};
  manifest.blocking_files = {"z.exe", "Y.exe"};
  // Sorts both lists in place. The reader refuses entries that are out of order, so a manifest put
  // together in memory needs this before it is written.
  sortEntries(manifest);
  std::vector<std::string> entries;
  for (const ManifestFile& file : manifest.files) entries.push_back(file.entry);
  // "/A.DLL" < "/A/Z.DLL" since '.' < '/'.
  EXPECT_EQ(entries, (std::vector<std::string>{"a.dll", "A/z.dll", "b.dll", "B/a.dll"}));
  EXPECT_EQ(manifest.blocking_files, (std::vector<std::string>{"Y.exe", "z.exe"}));
}

// A stand-in for the real cryptography: a keyed checksum, whose "private key" is the public one.
// The decisions only need to tell a signature that verifies from one that does not.
Sha256 checksum(std::string_view bytes, std::uint8_t seed) {
  // Different seeds give unrelated sums of the same bytes: kFakeCrypto hashes with 0, and fakeSign
  // uses 1 and 2.
  Sha256 sum{};
  std::uint64_t state = 1469598103934665603ull ^ seed;
  // One byte of the sum per round. The state carries over and the round number is mixed in, so the
  // rounds differ even for empty input.
  for (std::size_t round = 0; round < sum.size(); ++round) {
    // The cast keeps a byte over 0x7F from being sign-extended where char is signed, which would
    // change the sum between platforms. The multiplication wraps, as unsigned arithmetic is
    // defined to do.
    for (const char c : bytes) state = (state ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    state = (state ^ round) * 1099511628211ull;
    // The top byte is taken because a multiplication carries changes upward; the low bits depend
    // on the low bits of the input alone.
    sum[round] = static_cast<std::uint8_t>(state >> 56);
  }
  return sum;
}

// The size is passed along, so a zero byte in a key does not cut the string short.
std::string asBytes(const PublicKey& key) {
  return std::string(reinterpret_cast<const char*>(key.data()), key.size());
}

SignatureBytes fakeSign(const PublicKey& key, std::string_view bytes) {
  // The key goes before the message and has a fixed length, so two different pairs of key and
  // message cannot join into the same bytes. Two seeds give two halves of 32 bytes, which fill the
  // 64 bytes of a signature.
  const Sha256 first = checksum(asBytes(key) + std::string(bytes), 1);
  const Sha256 second = checksum(asBytes(key) + std::string(bytes), 2);
  SignatureBytes signature{};
  std::copy(first.begin(), first.end(), signature.begin());
  std::copy(second.begin(), second.end(), signature.begin() + 32);
  return signature;
}

// The first function hashes and the second verifies. Verifying means signing again with the public
// key and comparing, which works here because fakeSign needs no secret.
const Crypto kFakeCrypto{
    [](std::string_view bytes) { return checksum(bytes, 0); },
    [](const PublicKey& key, std::string_view bytes, const SignatureBytes& signature) {
      return fakeSign(key, bytes) == signature;
    }};

// Keys with different tags differ in every byte, so a test can name a key by one number.
PublicKey keyOf(std::uint8_t tag) {
  PublicKey key{};
  key.fill(tag);
  return key;
}

// The id is made with the same Crypto that the checks receive. With another hash the signature
// would not be matched to its key and would count as a stranger's.
Signature signatureBy(const PublicKey& key, std::string_view bytes) {
  return {keyIdOf(key, kFakeCrypto), fakeSign(key, bytes)};
}

Signature badSignatureBy(const PublicKey& key, std::string_view bytes) {
  Signature signature = signatureBy(key, bytes);
  // One flipped bit spoils the signature while the key id stays right. The check thus finds the
  // key and reports bad_signature, where an unknown id would give not_signed or be passed over.
  signature.signature[7] ^= 1;
  return signature;
}

const PublicKey kRootA = keyOf(0xa1);
const PublicKey kRootB = keyOf(0xb2);
const PublicKey kReleaseOld = keyOf(0x01);
const PublicKey kReleaseNew = keyOf(0x02);
const PublicKey kStranger = keyOf(0x77);
// The same second as the third row of the time table. It lies before the expiry of kChannel and of
// kManifest, so those are in force unless a case changes the time or the expiry.
constexpr UtcTime kNow = 1797566400;

// The empty last member means no expiry, so a statement made here does not run out unless a test
// sets one.
KeyStatement statement(std::uint64_t number, std::vector<PublicKey> roots,
                       std::vector<PublicKey> release_keys) {
  return KeyStatement{"BroxManager", number, std::move(roots), std::move(release_keys), {}};
}

// One step from newest, the statement already accepted, to next, the one offered. Good signers
// sign the text of next; bad signers leave a signature with the right key id that does not verify.
struct StatementCase {
  std::string shows;
  KeyStatement newest;
  KeyStatement next;
  std::vector<PublicKey> good_signers;
  std::vector<PublicKey> bad_signers;
  TrustFault expected;
};

TEST(StoreTrust, KeyStatementFollowsOnlyBySignedSteps) {
  // The starting point before a statement has been accepted: it holds the roots built into the
  // application, and statement 1 follows it without a gap.
  const KeyStatement app = rootStatement("BroxManager", {kRootA});
  const KeyStatement first = statement(1, {kRootA}, {kReleaseOld});
  KeyStatement other_product = statement(1, {kRootA}, {kReleaseOld});
  other_product.product = "Other";
  KeyStatement expired = statement(2, {kRootA}, {kReleaseNew});
  // Set to the present second itself, to show that a statement has already expired at its expiry
  // and not one second later.
  expired.expires = kNow;
  // The next number must be exactly one higher: 1 after 1 or after 2 is a replay, and 3 after 1 is
  // a gap. A root of the newest statement must sign, and so must a root that the next one adds; a
  // root that is dropped need not. A bad signature from a known root refuses the statement even
  // beside a good one, while one from a stranger is ignored.
  const std::vector<StatementCase> cases = {
      {"the first statement signed by the application's root",
       app,
       first,
       {kRootA},
       {},
       TrustFault::none},
      {"a release key rotated by the root",
       first,
       statement(2, {kRootA}, {kReleaseNew}),
       {kRootA},
       {},
       TrustFault::none},
      {"a root rotation signed by the old root and the new",
       first,
       statement(2, {kRootB}, {kReleaseNew}),
       {kRootA, kRootB},
       {},
       TrustFault::none},
      {"a root rotation signed by the old root alone",
       first,
       statement(2, {kRootB}, {kReleaseNew}),
       {kRootA},
       {},
       TrustFault::new_root_not_signed},
      {"a root rotation signed by the new root alone",
       first,
       statement(2, {kRootB}, {kReleaseNew}),
       {kRootB},
       {},
       TrustFault::not_signed},
      {"a root added beside the old one, signed by both",
       first,
       statement(2, {kRootA, kRootB}, {kReleaseOld}),
       {kRootA, kRootB},
       {},
       TrustFault::none},
      {"a root dropped by the other root",
       statement(2, {kRootA, kRootB}, {kReleaseOld}),
       statement(3, {kRootB}, {kReleaseOld}),
       {kRootB},
       {},
       TrustFault::none},
      {"signed by a release key only",
       first,
       statement(2, {kRootA}, {kReleaseNew}),
       {kReleaseOld},
       {},
       TrustFault::not_signed},
      {"signed by a stranger", app, first, {kStranger}, {}, TrustFault::not_signed},
      {"a root's signature that does not verify, beside a good one",
       statement(2, {kRootA, kRootB}, {kReleaseOld}),
       statement(3, {kRootA, kRootB}, {kReleaseNew}),
       {kRootA},
       {kRootB},
       TrustFault::bad_signature},
      {"a stranger's bad signature beside the root's",
       app,
       first,
       {kRootA},
       {kStranger},
       TrustFault::none},
      {"an older statement replayed",
       statement(2, {kRootA}, {kReleaseNew}),
       first,
       {kRootA},
       {},
       TrustFault::replayed_statement},
      {"the accepted statement again", first, first, {kRootA}, {}, TrustFault::replayed_statement},
      {"a statement that skips one",
       first,
       statement(3, {kRootA}, {kReleaseNew}),
       {kRootA},
       {},
       TrustFault::statement_gap},
      {"another product's statement", app, other_product, {kRootA}, {}, TrustFault::wrong_product},
      {"an expired statement", first, expired, {kRootA}, {}, TrustFault::expired},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.shows);
    // The signatures cover the written text, so the same bytes must go to the signers and to
    // acceptStatement.
    const std::string bytes = keyStatementText(c.next);
    // Added in the order of the signers, not by key id. The list goes straight to the decision, so
    // the order that the file reader asks for does not matter here.
    SignatureFile signatures;
    for (const PublicKey& key : c.good_signers) signatures.push_back(signatureBy(key, bytes));
    for (const PublicKey& key : c.bad_signers) signatures.push_back(badSignatureBy(key, bytes));
    const TrustError error =
        acceptStatement(c.newest, c.next, bytes, signatures, kNow, kFakeCrypto);
    EXPECT_EQ(error.fault, c.expected) << error.detail;
  }
}

// Who signs the metadata, well or badly, against one fixed pair of statements. The signers are
// what changes between the cases.
struct ReleaseSignatureCase {
  std::string shows;
  std::vector<PublicKey> good_signers;
  std::vector<PublicKey> bad_signers;
  TrustFault expected;
};

TEST(StoreTrust, MetadataIsSignedByAReleaseKeyInForce) {
  const KeyStatement older = statement(1, {kRootA}, {kReleaseOld});
  const KeyStatement newest = statement(2, {kRootA}, {kReleaseNew});
  // Keys that the older statement lists and the newest no longer does. They are kept so that a
  // signature by a former key can be told from a stranger's.
  const std::vector<KeyId> retired = retiredKeys(older, newest, kFakeCrypto);
  ASSERT_EQ(retired, std::vector<KeyId>{keyIdOf(kReleaseOld, kFakeCrypto)});
  // One good signature by a key in force is enough, and a retired key beside it does no harm. A
  // bad signature by the key in force is reported before the retired key is, as the last row
  // shows. A root key signs statements, not releases, so here it counts as a stranger.
  const std::vector<ReleaseSignatureCase> cases = {
      {"the key in force", {kReleaseNew}, {}, TrustFault::none},
      {"the key in force and the retired one", {kReleaseNew, kReleaseOld}, {}, TrustFault::none},
      {"only the retired key", {kReleaseOld}, {}, TrustFault::retired_key},
      {"only a stranger", {kStranger}, {}, TrustFault::not_signed},
      {"only a root key", {kRootA}, {}, TrustFault::not_signed},
      {"the key in force, not verifying", {}, {kReleaseNew}, TrustFault::bad_signature},
      {"the key in force, not verifying, beside the retired one",
       {kReleaseOld},
       {kReleaseNew},
       TrustFault::bad_signature},
  };
  // The check works on bytes and does not parse them, so one sample text serves for the cases.
  const std::string bytes = kChannel;
  for (const ReleaseSignatureCase& c : cases) {
    SCOPED_TRACE(c.shows);
    SignatureFile signatures;
    for (const PublicKey& key : c.good_signers) signatures.push_back(signatureBy(key, bytes));
    for (const PublicKey& key : c.bad_signers) signatures.push_back(badSignatureBy(key, bytes));
    const TrustError error = checkReleaseSignature(bytes, signatures, newest, retired, kFakeCrypto);
    EXPECT_EQ(error.fault, c.expected) << error.detail;
  }
  // A signature over other bytes does not verify.
  const SignatureFile over_other = {signatureBy(kReleaseNew, kManifest)};
  // The key id is known and in force, so the fault is bad_signature and not not_signed.
  EXPECT_EQ(checkReleaseSignature(bytes, over_other, newest, retired, kFakeCrypto).fault,
            TrustFault::bad_signature);
}

// The defaults fit kChannel, so a case names just the fact it changes. An empty installed or
// highest means that no release has been installed or accepted yet.
ReleaseFacts factsOf(std::optional<std::uint64_t> installed, std::optional<std::uint64_t> highest,
                     UtcTime now = kNow, std::string_view product = "BroxManager",
                     std::string_view channel = "stable") {
  return ReleaseFacts{product, channel, installed, highest, now};
}

struct ChannelCase {
  std::string shows;
  Channel channel;
  KeyStatement newest;
  ReleaseFacts facts;
  TrustFault expected;
};

TEST(StoreTrust, ChannelIsForThisProductChannelAndNoOlderRelease) {
  const Channel channel = parseChannel(kChannel).value;  // release 12, statement 3
  const UtcTime expires = channel.expires;
  // Number 3 is the statement that kChannel names. A lower number here would turn the cases into
  // unknown_statement.
  const KeyStatement newest = statement(3, {kRootA}, {kReleaseNew});
  KeyStatement expiring = newest;
  expiring.expires = kNow;
  Channel newer_statement = channel;
  newer_statement.key_statement = 4;
  const ReleaseFacts facts = factsOf(11, 11);
  // The channel offers release 12. With 13 both installed and accepted, two faults would fit, and
  // older_than_installed is the one reported; with 11 installed and 13 accepted, the other shows.
  // The same release again is accepted. The expiry is the first second at which the channel no
  // longer holds: one second earlier it is still good.
  const std::vector<ChannelCase> cases = {
      {"a newer release", channel, newest, facts, TrustFault::none},
      {"the installed release", channel, newest, factsOf(12, 12), TrustFault::none},
      {"a first installation without a release", channel, newest,
       factsOf(std::nullopt, std::nullopt), TrustFault::none},
      {"another product", channel, newest, factsOf(11, 11, kNow, "Other"),
       TrustFault::wrong_product},
      {"another channel", channel, newest, factsOf(11, 11, kNow, "BroxManager", "beta"),
       TrustFault::wrong_channel},
      {"older than installed", channel, newest, factsOf(13, 13), TrustFault::older_than_installed},
      {"older than accepted before", channel, newest, factsOf(11, 13),
       TrustFault::older_than_accepted},
      {"a second before it expires", channel, newest, factsOf(11, 11, expires - 1),
       TrustFault::none},
      {"at its expiry", channel, newest, factsOf(11, 11, expires), TrustFault::expired},
      {"under an expired key statement", channel, expiring, facts, TrustFault::expired},
      {"naming a statement not yet accepted", newer_statement, newest, facts,
       TrustFault::unknown_statement},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.shows);
    const TrustError error = acceptChannel(c.channel, c.newest, c.facts);
    EXPECT_EQ(error.fault, c.expected) << error.detail;
  }
}

TEST(StoreTrust, ManifestIsTheOneThatTheChannelNames) {
  const Channel channel = parseChannel(kChannel).value;
  const Manifest manifest = parseManifest(kManifest).value;
  const KeyStatement newest = statement(3, {kRootA}, {kReleaseNew});
  const ReleaseFacts facts = factsOf(11, 11);
  // The hash and size are those the caller would have measured from the manifest's bytes. Taking
  // them from the channel makes them match, and each copy below then differs in a single field.
  const Sha256 sha = channel.manifest_sha256;
  const std::uint64_t size = channel.manifest_size;
  Manifest other_release = manifest;
  other_release.release = 11;
  Manifest other_channel = manifest;
  other_channel.channel = "beta";
  Manifest other_product = manifest;
  other_product.product = "Other";
  Manifest expired = manifest;
  expired.expires = kNow;
  Manifest newer_statement = manifest;
  newer_statement.key_statement = 4;
  Sha256 other_sha = sha;
  other_sha[0] ^= 1;
  // The unchanged manifest must pass; otherwise the refusals below could have some other cause.
  EXPECT_EQ(acceptManifest(manifest, sha, size, channel, newest, facts).fault, TrustFault::none);
  EXPECT_EQ(acceptManifest(manifest, other_sha, size, channel, newest, facts).fault,
            TrustFault::manifest_mismatch);
  // Hash and size are both compared: a right hash with a size one too large is still refused.
  EXPECT_EQ(acceptManifest(manifest, sha, size + 1, channel, newest, facts).fault,
            TrustFault::manifest_mismatch);
  // A manifest of release 11 under a channel that names 12 is a mismatch between the two files,
  // whatever is installed.
  EXPECT_EQ(acceptManifest(other_release, sha, size, channel, newest, facts).fault,
            TrustFault::manifest_mismatch);
  EXPECT_EQ(acceptManifest(other_channel, sha, size, channel, newest, facts).fault,
            TrustFault::wrong_channel);
  EXPECT_EQ(acceptManifest(other_product, sha, size, channel, newest, facts).fault,
            TrustFault::wrong_product);
  EXPECT_EQ(acceptManifest(expired, sha, size, channel, newest, facts).fault, TrustFault::expired);
  // The manifest names statement 4 while the newest accepted is 3. It is checked in its own right,
  // although the channel beside it names 3.
  EXPECT_EQ(acceptManifest(newer_statement, sha, size, channel, newest, facts).fault,
            TrustFault::unknown_statement);
}

// The first number is the statement accepted so far, the second the one to reach. A target at or
// below the first leaves nothing to read and is fine; subtracting without that case would wrap, as
// 2 - 3 does in unsigned arithmetic. From 1, kMaxStatementSteps more are allowed and one further
// is refused.
TEST(StoreTrust, StatementsToReadAreBounded) {
  EXPECT_TRUE(statementsToRead(3, 2).ok());
  EXPECT_TRUE(statementsToRead(3, 3).ok());
  EXPECT_TRUE(statementsToRead(1, 1 + kMaxStatementSteps).ok());
  EXPECT_EQ(statementsToRead(1, 2 + kMaxStatementSteps).fault, TrustFault::too_many_statements);
  EXPECT_EQ(statementsToRead(0, kMaxNumber).fault, TrustFault::too_many_statements);
}

// The channel's release, accepted, against the installed release and the one a put-back undid.
TEST(StoreTrust, UndoneReleaseIsNotOfferedUntilAHigherOne) {
  struct Facts {
    std::uint64_t channel;
    std::optional<std::uint64_t> installed;
    std::optional<std::uint64_t> rolled_back;
  };
  // A release that was undone blocks itself and those below it: after 5 was rolled back, 2 is not
  // offered, while 3 is offered after 2 was. When the channel's release is both installed and
  // undone, installed is the reason given.
  const std::vector<Row<Facts, NotOffered>> rows = {
      {{2, 1, std::nullopt}, NotOffered::none},
      {{2, std::nullopt, std::nullopt}, NotOffered::none},
      {{2, 2, std::nullopt}, NotOffered::installed},
      {{2, 1, 2}, NotOffered::rolled_back},
      {{2, 1, 5}, NotOffered::rolled_back},
      {{3, 1, 2}, NotOffered::none},
      {{2, 2, 2}, NotOffered::installed},
      {{2, std::nullopt, 2}, NotOffered::rolled_back},
  };
  // The channel's release is printed on failure because several rows differ in the other two facts
  // alone.
  for (const auto& row : rows) {
    EXPECT_EQ(whyNotOffered(row.input.channel, row.input.installed, row.input.rolled_back),
              row.expected)
        << row.input.channel;
  }
}

// This small record has no header and no fault or line: a text in another form simply gives no
// value.
TEST(StoreTrust, BackupReleaseReadsOnlyItsOwnForm) {
  EXPECT_EQ(backupReleaseText({.restored = 1, .update = 12}), "1\t12\n");
  const std::optional<BackupRelease> read = parseBackupRelease("7\t9007199254740991\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->restored, 7u);
  EXPECT_EQ(read->update, 9007199254740991u);
  // Both numbers follow the rules of the other files: no zero, no leading zero and at most 2^53 -
  // 1. They are parted by one tab and closed by a newline, so a record cut short before its end is
  // not taken for a whole one.
  const std::vector<Row<std::string, bool>> rows = {
      {"1\t2\n", true},     {"1\t2", false},    {"1 2\n", false},
      {"0\t2\n", false},    {"1\t02\n", false}, {"\t2\n", false},
      {"1\t2\t3\n", false}, {"", false},        {"1\t9007199254740992\n", false},
  };
  expectEachRow(rows, [](const std::string& text) { return parseBackupRelease(text).has_value(); });
}

}  // namespace
}  // namespace update_store
