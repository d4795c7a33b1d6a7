/*
 * Reads, writes and judges the update store's text files. A parse runs from splitLines, which
 * checks bytes and header, through a FieldReader that takes the lines in a fixed order and holds
 * the error, to result, which refuses leftover lines. The accept and check functions then decide
 * whether parsed data may be used, from the signed bytes, the newest accepted key statement and
 * facts about the client. Key statements come first, then the channel, then the manifest, as each
 * decision takes the outcome of the earlier ones as input. Failures are returned as values with a
 * fault and a detail text.
 */
#include "store_format.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "client_rules.h"
#include "paths.h"
#include "utf.h"

namespace update_store {
namespace {

constexpr std::string_view kMagic = "update-store";
constexpr std::string_view kFormatVersion = "1";

std::string_view faultText(FormatFault fault) {
  switch (fault) {
    case FormatFault::none:
      return "no fault";
    case FormatFault::too_large:
      return "too large";
    case FormatFault::not_text:
      return "not text of lines";
    case FormatFault::bad_header:
      return "bad first line";
    case FormatFault::unknown_version:
      return "unknown format version";
    case FormatFault::unknown_line:
      return "unknown line";
    case FormatFault::repeated_line:
      return "repeated line";
    case FormatFault::missing_line:
      return "missing line";
    case FormatFault::out_of_order:
      return "out of order";
    case FormatFault::duplicate:
      return "given twice";
    case FormatFault::bad_value:
      return "bad value";
    case FormatFault::too_many:
      return "too many lines";
  }
  // Reached only by a value outside the enumerators listed above.
  return "fault";
}

FormatError formatError(FormatFault fault, std::size_t line, std::string detail) {
  return FormatError{fault, line, std::move(detail)};
}

// The bytes that a line may hold: UTF-8 without control characters but TAB.
FormatError checkLineBytes(std::string_view line, std::size_t number) {
  // An empty line is refused here, so two line feeds in a row make a file invalid.
  if (line.empty()) return formatError(FormatFault::not_text, number, "empty line");
  bool ascii = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte == '\r') return formatError(FormatFault::not_text, number, "carriage return");
    if (byte == 0) return formatError(FormatFault::not_text, number, "NUL");
    // C0 controls but TAB, DEL, and the C1 controls U+0080 to U+009F (0xC2 0x80 to 0xC2 0x9F).
    const bool c1 =
        byte == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
    // 0xC2 followed by a byte below 0x80 also counts as c1. That is malformed UTF-8 and would be
    // refused below anyway, so only the detail text differs.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F || c1) {
      return formatError(FormatFault::not_text, number, "control character");
    }
    ascii = ascii && byte < 0x80;
  }
  // Most lines are ASCII: only the others pay for the conversion that checks them.
  if (!ascii && !platform::isValidUtf8(line)) {
    return formatError(FormatFault::not_text, number, "not UTF-8");
  }
  return {};
}

// The file's lines, each checked for its bytes, the first one the header of `kind`.
FormatError splitLines(std::string_view text, std::size_t bound, std::string_view kind,
                       std::vector<std::string_view>& lines) {
  if (text.size() > bound) {
    return formatError(FormatFault::too_large, 0, "over " + std::to_string(bound) + " bytes");
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return formatError(FormatFault::not_text, 1, "byte order mark");
  }
  if (text.empty()) return formatError(FormatFault::bad_header, 1, "empty file");
  // Demanding a final line feed catches a text cut inside a line, and it guarantees that the find
  // in the loop below succeeds, so `end` is never npos there.
  if (!text.ends_with('\n')) {
    return formatError(FormatFault::not_text, 0, "no line feed at the end");
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    if (FormatError error = checkLineBytes(line, lines.size() + 1); !error.ok()) return error;
    // The lines are views into `text`, which must outlive them; the parse functions copy what they
    // keep.
    lines.push_back(line);
    start = end + 1;
  }
  // At least one line exists here, because the text is not empty and ends with a line feed.
  const std::string_view header = lines.front();
  const std::size_t first_space = header.find(' ');
  const std::size_t second_space =
      first_space == header.npos ? header.npos : header.find(' ', first_space + 1);
  // In "update-store manifest 1" the spaces are at 12 and 21, so the kind is the 8 characters from
  // 13. A file of another kind fails here even when its lines would fit.
  if (second_space == header.npos || header.substr(0, first_space) != kMagic ||
      header.substr(first_space + 1, second_space - first_space - 1) != kind) {
    return formatError(FormatFault::bad_header, 1, "not an update-store " + std::string(kind));
  }
  const std::string_view version = header.substr(second_space + 1);
  if (version == kFormatVersion) return {};
  // Tells a file of another format version from a damaged header: version "2" gives
  // unknown_version, while "01", "1 " or ten digits give bad_header.
  const bool number = !version.empty() && version.size() <= 9 &&
                      version.find_first_not_of("0123456789") == version.npos &&
                      version.front() != '0';
  if (number)
    return formatError(FormatFault::unknown_version, 1, "version " + std::string(version));
  return formatError(FormatFault::bad_header, 1, "not an update-store " + std::string(kind));
}

struct KnownField {
  std::string_view name;
  // Decides which fault misplaced reports when a name turns up again after its place.
  bool repeated = false;
};

// Reads the lines after the header in the kind's fixed order.
class FieldReader {
 public:
  // The reader keeps a reference to `lines`, so the vector must outlive it. `fields` is used to
  // classify misplaced lines; the order itself comes from the sequence of the caller's reads.
  FieldReader(const std::vector<std::string_view>& lines, std::initializer_list<KnownField> fields)
      : lines_(lines), fields_(fields) {}

  const FormatError& error() const { return error_; }
  std::size_t lineNumber() const { return next_; }  // of the line last taken

  // The value of the next line, which must be `name`; false with the error set when it is not.
  bool single(std::string_view name, std::string_view& value) {
    // An error stays set and turns the later reads into failures, so a caller can run its whole
    // sequence and look at the error once at the end.
    if (!error_.ok()) return false;
    if (next_ >= lines_.size())
      return fail(FormatFault::missing_line, next_ + 1, std::string(name));
    if (!isField(lines_[next_], name)) {
      // A known line that has not come yet stands where `name` should: `name` is missing.
      return misplaced(lines_[next_], FormatFault::missing_line, name);
    }
    value = valueOf(lines_[next_]);
    taken(name);
    return true;
  }

  // The value of the next line when it is `name`; nothing, and no error, when it is not.
  std::optional<std::string_view> optional(std::string_view name) {
    // A different line is left in place for the next read or for atEnd, which then names the
    // fault.
    if (!error_.ok() || next_ >= lines_.size() || !isField(lines_[next_], name)) return {};
    const std::string_view value = valueOf(lines_[next_]);
    taken(name);
    return value;
  }

  // The values of the lines named `name` from here on, `min` to `max` of them.
  bool repeated(std::string_view name, std::size_t min, std::size_t max,
                std::vector<std::string_view>& values) {
    if (!error_.ok()) return false;
    while (next_ < lines_.size() && isField(lines_[next_], name)) {
      // Checked before the push, so exactly `max` values pass and the error names the first line
      // too many. `values` must come in empty, since its size is the count.
      if (values.size() == max) {
        fail(FormatFault::too_many, next_ + 1,
             std::string(name) + ": more than " + std::to_string(max));
        return false;
      }
      values.push_back(valueOf(lines_[next_]));
      taken(name);
    }
    if (values.size() < min) {
      // Another line stands where more `name` lines were needed, so misplaced decides between an
      // unknown, a repeated and a missing line. At the end of the file there is no line to
      // classify.
      if (next_ < lines_.size()) return misplaced(lines_[next_], FormatFault::missing_line, name);
      return fail(FormatFault::missing_line, next_ + 1, std::string(name));
    }
    return true;
  }

  // Whether every line has been read; the error names the first one left.
  bool atEnd() {
    if (!error_.ok()) return false;
    if (next_ == lines_.size()) return true;
    // No name is expected any more, so the detail is the leftover line's own name.
    return misplaced(lines_[next_], FormatFault::out_of_order, {});
  }

  // The line number of value `index` of the repeated lines that end at the line last taken.
  std::size_t lineOfRepeated(std::size_t count, std::size_t index) const {
    return next_ - count + index + 1;
  }

  // Returns false so that callers can record the error and leave in one statement.
  bool fail(FormatFault fault, std::size_t line, std::string detail) {
    error_ = formatError(fault, line, std::move(detail));
    return false;
  }

 private:
  // Without a TAB, find gives npos and the whole line is taken as the name.
  static std::string_view nameOf(std::string_view line) { return line.substr(0, line.find('\t')); }
  // A field is its name and a TAB: a name alone is an unknown line.
  static bool isField(std::string_view line, std::string_view name) {
    // The length test comes first, so the index is in range. The TAB test keeps a name from
    // matching a longer one that begins with it, as "key" would match "keys".
    return line.size() > name.size() && line.starts_with(name) && line[name.size()] == '\t';
  }
  static std::string_view valueOf(std::string_view line) {
    const std::size_t tab = line.find('\t');
    return tab == line.npos ? std::string_view() : line.substr(tab + 1);
  }

  void taken(std::string_view name) {
    ++next_;
    // seen_ holds a name once however often its line comes; misplaced asks it whether a line is
    // late or early.
    if (std::find(seen_.begin(), seen_.end(), name) == seen_.end()) seen_.push_back(name);
  }

  // The error for a line that is not where it stands: an unknown line, a single line again, a
  // repeated line after its place, or `unseen` for a known line that has not come before.
  bool misplaced(std::string_view line, FormatFault unseen, std::string_view expected) {
    const std::string_view name = nameOf(line);
    const auto field_found =
        std::find_if(fields_.begin(), fields_.end(),
                     [&](const KnownField& field) { return field.name == name; });
    const std::size_t number = next_ + 1;
    // Unknown names and names without a TAB are refused before order is considered.
    if (field_found == fields_.end() || line.find('\t') == line.npos) {
      return fail(FormatFault::unknown_line, number, std::string(name));
    }
    // In a channel file without its release line, the manifest line stands where release is
    // expected. It has not been seen, so the error is a missing line and names release.
    if (std::find(seen_.begin(), seen_.end(), name) == seen_.end()) {
      return fail(unseen, number, std::string(expected.empty() ? name : expected));
    }
    // The name came before: a second product line is repeated_line, while a notes line after the
    // file lines, with earlier notes read, is out_of_order.
    return fail(field_found->repeated ? FormatFault::out_of_order : FormatFault::repeated_line,
                number, std::string(name));
  }

  // A reference, not a copy.
  const std::vector<std::string_view>& lines_;
  std::vector<KnownField> fields_;
  std::vector<std::string_view> seen_;
  std::size_t next_ = 1;  // the header is line 1, checked before
  FormatError error_;
};

bool isNameCharacter(char c, bool lower_only) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  if (c == '-') return true;
  if (lower_only) return false;
  // Upper case, dot and underscore are for product names only. Bytes of 0x80 and above fall in
  // none of these ranges.
  return (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
}

bool isProductName(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameBytes) return false;
  const char first = text.front();
  // The first character must be a letter or digit, which rules out names such as "." and "..", or
  // one that starts with a hyphen.
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
        (first >= '0' && first <= '9'))) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) { return isNameCharacter(c, false); });
}

bool isChannelName(std::string_view text) {
  if (text.empty() || text.size() > kMaxNameBytes) return false;
  if (text.front() < 'a' || text.front() > 'z') return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return isNameCharacter(c, true); })) {
    return false;
  }
  // Windows reserves names such as "con" and "nul" for devices, and they would pass the character
  // test.
  return !updater::namesDosDevice(text);
}

// Display text: the line's bytes are checked already; a TAB is what remains to refuse.
bool isDisplayText(std::string_view text, std::size_t min, std::size_t max) {
  // The limits count bytes, not characters, so a letter of two UTF-8 bytes uses two.
  return text.size() >= min && text.size() <= max && text.find('\t') == text.npos;
}

bool isStoreEntry(std::string_view entry) {
  // The cheap length and TAB tests run before the launcher's own rules, so the store accepts no
  // entry that the launcher would refuse.
  return entry.size() <= kMaxEntryBytes && entry.find('\t') == entry.npos &&
         update_client::isAcceptedEntry(entry);
}

bool isBlockingEntry(std::string_view entry) {
  return entry.size() <= kMaxEntryBytes && entry.find('\t') == entry.npos &&
         update_client::blockingFileRefusal(entry).empty();
}

// Splits a value at TABs into exactly `count` fields.
template <std::size_t count>
std::optional<std::array<std::string_view, count>> splitFields(std::string_view value) {
  std::array<std::string_view, count> fields;
  // Takes count - 1 fields off the front. For three fields, "a\tb" fails in the loop and
  // "a\tb\tc\td" fails at the check after it. Empty fields pass and are left to the converters.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const std::size_t tab = value.find('\t');
    if (tab == value.npos) return {};
    fields[i] = value.substr(0, tab);
    value.remove_prefix(tab + 1);
  }
  if (value.find('\t') != value.npos) return {};
  fields[count - 1] = value;
  return fields;
}

// Reads one single line with `convert`; the error names the line and `form`.
template <typename Value, typename Convert>
bool readSingle(FieldReader& reader, std::string_view name, std::string_view form, Convert convert,
                Value& value) {
  std::string_view text;
  // A missing or misplaced line has already set the reader's error; `value` stays as it was, here
  // and when the conversion fails.
  if (!reader.single(name, text)) return false;
  std::optional<Value> converted = convert(text);
  if (!converted) {
    // The line has been taken by now, so lineNumber gives the line that holds the bad value.
    return reader.fail(FormatFault::bad_value, reader.lineNumber(),
                       std::string(name) + ": not " + std::string(form));
  }
  value = std::move(*converted);
  return true;
}

std::optional<std::string> productOf(std::string_view text) {
  if (!isProductName(text)) return {};
  return std::string(text);
}
std::optional<std::string> channelOf(std::string_view text) {
  if (!isChannelName(text)) return {};
  return std::string(text);
}
// Counting starts at 1. Number 0 belongs to the built-in statement that rootStatement makes, so no
// file can claim it.
std::optional<std::uint64_t> countOf(std::string_view text) { return parseNumber(text, 1); }
std::optional<std::string> versionOf(std::string_view text) {
  if (!isDisplayText(text, 1, kMaxVersionBytes)) return {};
  return std::string(text);
}

constexpr std::string_view kProductForm = "a product name";
constexpr std::string_view kChannelForm = "a channel name";
constexpr std::string_view kNumberForm = "a number from 1 to 2^53-1";
constexpr std::string_view kTimeForm = "a time YYYY-MM-DDThh:mm:ssZ";

// Each value in ascending order by `key`, none twice; the error names the first that is not.
template <typename Key>
bool checkAscending(FieldReader& reader, std::string_view name, std::size_t count,
                    const std::vector<Key>& keys) {
  // Comparing neighbours is enough, because order carries over from pair to pair and equal keys
  // would stand side by side. `keys` must match the lines index by index: for keys a, c, b the
  // error falls on the third line.
  for (std::size_t i = 1; i < keys.size(); ++i) {
    if (keys[i - 1] < keys[i]) continue;
    const FormatFault fault =
        keys[i - 1] == keys[i] ? FormatFault::duplicate : FormatFault::out_of_order;
    return reader.fail(fault, reader.lineOfRepeated(count, i), std::string(name));
  }
  return true;
}

template <typename Value>
Parsed<Value> refused(FormatError error) {
  Parsed<Value> parsed;
  parsed.error = std::move(error);
  return parsed;
}

template <typename Value>
Parsed<Value> result(FieldReader& reader, Value&& value) {
  // atEnd also returns false for an earlier error, so this one check covers the whole parse. That
  // is why the parse functions may discard the results of their reads: a partly filled value does
  // not get out.
  if (!reader.atEnd()) return refused<std::decay_t<Value>>(reader.error());
  return Parsed<std::decay_t<Value>>{std::forward<Value>(value), {}};
}

void appendLine(std::string& text, std::string_view name, std::string_view value) {
  text.append(name).append(1, '\t').append(value).append(1, '\n');
}

std::string headerLine(std::string_view kind) {
  // Must produce exactly what splitLines accepts, with single spaces and no TAB.
  return std::string(kMagic) + " " + std::string(kind) + " " + std::string(kFormatVersion) + "\n";
}

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so that the leap day falls at the end of the year. 1970-01-01 becomes
  // year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  // The era division rounds toward zero, so years must not be negative; parseTime admits none
  // before 1970.
  y -= m <= 2;
  const std::int64_t era = y / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civilFromDays(std::int64_t z) {
  // Undoes daysFromCivil. Day 0 becomes 719468, which gives era 4, doe 135080, yoe 369 and doy
  // 306; then mp is 10, so month 1, day 1, and the year is 369 + 1600 + 1 = 1970. timeText passes
  // no negative day.
  z += 719468;
  const std::int64_t era = z / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts from March as 0, so 10 and 11 are January and February. Those belong to the next
  // calendar year, hence the 1 added to the year below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned daysInMonth(std::int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must be 1 to 12, as it indexes the table; parseTime checks that before it calls.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

void appendDigits(std::string& text, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  // The min keeps the subtraction from wrapping when the number is wider than `width`; such a
  // number is written in full. With width 2, 7 becomes "07".
  text.append(static_cast<std::size_t>(width) - std::min<std::size_t>(digits.size(), width), '0');
  text += digits;
}

bool containsKeyId(std::span<const KeyId> ids, const KeyId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TrustError trustError(TrustFault fault, std::string detail) {
  return TrustError{fault, std::move(detail)};
}

TrustError checkProduct(std::string_view found, std::string_view expected, std::string_view what) {
  if (found == expected) return {};
  return trustError(TrustFault::wrong_product, std::string(what) + " is for product \"" +
                                                   std::string(found) + "\", not \"" +
                                                   std::string(expected) + "\"");
}

// Whether metadata is for the client's product and channel.
TrustError checkRecipient(std::string_view product, std::string_view channel,
                          const ReleaseFacts& facts, std::string_view what) {
  if (TrustError error = checkProduct(product, facts.product, what); !error.ok()) return error;
  if (channel == facts.channel) return {};
  return trustError(TrustFault::wrong_channel, std::string(what) + " is for channel \"" +
                                                   std::string(channel) + "\", not \"" +
                                                   std::string(facts.channel) + "\"");
}

TrustError checkExpiry(std::optional<UtcTime> expires, UtcTime now, std::string_view what) {
  // The moment of expiry itself counts as expired: with an expiry at 1000, 999 passes and 1000
  // does not. A missing time does not expire.
  if (!expires || now < *expires) return {};
  return trustError(TrustFault::expired, std::string(what) + " expired at " + timeText(*expires));
}

// Signatures by the keys of `keys`: every one must verify; the ids of those that did.
TrustError verifiedSigners(std::string_view bytes, const SignatureFile& signatures,
                           std::span<const PublicKey> keys, const Crypto& crypto,
                           std::vector<KeyId>& verified) {
  for (const PublicKey& key : keys) {
    const KeyId id = keyIdOf(key, crypto);
    const auto signature = std::find_if(signatures.begin(), signatures.end(),
                                        [&](const Signature& s) { return s.key_id == id; });
    // Keys without a signature are passed over, as are signatures by keys outside `keys`; the
    // callers decide whether enough signed. A key already in `verified` is not checked again, so
    // one vector can serve several calls.
    if (signature == signatures.end() || containsKeyId(verified, id)) continue;
    // One signature that does not verify fails the whole check, even when another key signed
    // correctly.
    if (!crypto.verify(key, bytes, signature->signature)) {
      return trustError(TrustFault::bad_signature,
                        "the signature by key " + toHex(id) + " does not verify");
    }
    verified.push_back(id);
  }
  return {};
}

bool signedByOneOf(std::span<const PublicKey> keys, std::span<const KeyId> verified,
                   const Crypto& crypto) {
  return std::any_of(keys.begin(), keys.end(), [&](const PublicKey& key) {
    return containsKeyId(verified, keyIdOf(key, crypto));
  });
}

TrustError checkStatementNamed(std::uint64_t named, const KeyStatement& newest,
                               std::string_view what) {
  // Metadata may name an older statement than the newest one. A higher number means that
  // statements remain to be read before this metadata can be judged.
  if (named <= newest.number) return {};
  return trustError(TrustFault::unknown_statement,
                    std::string(what) + " names key statement " + std::to_string(named) +
                        ", newer than the newest accepted, " + std::to_string(newest.number));
}

}  // namespace

std::optional<std::uint64_t> parseNumber(std::string_view text, std::uint64_t min) {
  // A leading zero is refused, "0" alone is not, so each number has one spelling. Sixteen digits
  // fit in 64 bits, so from_chars cannot overflow.
  if (text.empty() || text.size() > 16 || (text.size() > 1 && text.front() == '0')) return {};
  if (text.find_first_not_of("0123456789") != text.npos) return {};
  std::uint64_t value = 0;
  // The result needs no check: the text is known to be digits only and short enough.
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < min || value > kMaxNumber) return {};
  return value;
}

std::string formatErrorText(const FormatError& error) {
  std::string text;
  if (error.line > 0) text = "line " + std::to_string(error.line) + ": ";
  text += faultText(error.fault);
  if (!error.detail.empty()) text += ": " + error.detail;
  return text;
}

std::string toHex(std::span<const std::uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High half first: 0xAF becomes "af". Lower case matters, because fromHex accepts nothing else
    // and object names are compared as text.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> fromHex(std::string_view text) {
  // The exact length is required, so a short or long digest is refused and the reads below stay in
  // range.
  if (text.size() != 2 * N) return {};
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Upper case is refused, which leaves one text for each value.
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) {
    const int high = digit(text[2 * i]);
    const int low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return {};
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}
// The template is defined in this source file, so other files can link only the sizes instantiated
// here.
template std::optional<std::array<std::uint8_t, 32>> fromHex<32>(std::string_view);
template std::optional<std::array<std::uint8_t, 64>> fromHex<64>(std::string_view);

std::optional<UtcTime> parseTime(std::string_view text) {
  // YYYY-MM-DDThh:mm:ssZ
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kPattern.size()) return {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // At a 'd' a digit must stand, elsewhere the pattern's own character. After this loop the
    // number reader below can subtract '0' without further checks.
    if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return {};
  }
  const auto number = [&](std::size_t at, std::size_t width) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = number(0, 4);
  const int month = number(5, 2);
  const int day = number(8, 2);
  const int hour = number(11, 2);
  const int minute = number(14, 2);
  const int second = number(17, 2);
  // The month is checked before daysInMonth uses it as an index.
  if (year < 1970 || month < 1 || month > 12 || day < 1) return {};
  if (static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) return {};
  // A leap second, written as second 60, is refused.
  if (hour > 23 || minute > 59 || second > 59) return {};
  const std::int64_t days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // 1970-01-02T00:01:05Z gives 86400 + 60 + 5 = 86465. `days` is a 64-bit number, which keeps the
  // product from overflowing.
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

std::string timeText(UtcTime time) {
  // Times outside the range are shown as the nearest limit instead of failing. The lower limit
  // keeps the divisions below from working on negative numbers.
  time = std::clamp<UtcTime>(time, 0, kLastTime);
  const CivilDate date = civilFromDays(time / 86400);
  const std::int64_t seconds = time % 86400;
  std::string text;
  appendDigits(text, date.year, 4);
  text += '-';
  appendDigits(text, date.month, 2);
  text += '-';
  appendDigits(text, date.day, 2);
  text += 'T';
  appendDigits(text, seconds / 3600, 2);
  text += ':';
  // 3725 seconds give hour 1, then 62 % 60 = 2 minutes and 5 seconds, so 01:02:05.
  appendDigits(text, seconds / 60 % 60, 2);
  text += ':';
  appendDigits(text, seconds % 60, 2);
  text += 'Z';
  return text;
}

std::string entryKey(std::string_view entry) {
  std::string key;
  // Ordering and duplicate checks use this key and not the entry's text, so two entries that lead
  // to the same destination key count as one file given twice.
  updater::formDestinationKey(entry, key);
  return key;
}

void sortEntries(Manifest& manifest) {
  // Must order by the same key as parseManifest's checks, or a manifest written after sorting
  // would be refused. Entries with equal keys are kept, and parsing reports them as duplicates.
  const auto byKey = [](std::string_view a, std::string_view b) {
    return entryKey(a) < entryKey(b);
  };
  std::stable_sort(manifest.blocking_files.begin(), manifest.blocking_files.end(), byKey);
  std::stable_sort(
      manifest.files.begin(), manifest.files.end(),
      [&](const ManifestFile& a, const ManifestFile& b) { return byKey(a.entry, b.entry); });
}

Parsed<Manifest> parseManifest(std::string_view text) {
  std::vector<std::string_view> lines;
  if (FormatError error = splitLines(text, kMaxManifestBytes, "manifest", lines); !error.ok()) {
    return refused<Manifest>(std::move(error));
  }
  // The entries marked true are the ones read with repeated below.
  FieldReader reader(lines, {{"product"},
                             {"channel"},
                             {"release"},
                             {"version"},
                             {"keys"},
                             {"expires"},
                             {"notes", true},
                             {"blocking", true},
                             {"file", true}});
  // The chain that follows stops at the first line that fails. The error stays in the reader, so
  // the later blocks do nothing and result refuses the manifest.
  Manifest manifest;
  (void)(readSingle(reader, "product", kProductForm, productOf, manifest.product) &&
         readSingle(reader, "channel", kChannelForm, channelOf, manifest.channel) &&
         readSingle(reader, "release", kNumberForm, countOf, manifest.release) &&
         readSingle(reader, "version", "a version of 1 to 64 bytes", versionOf, manifest.version) &&
         readSingle(reader, "keys", kNumberForm, countOf, manifest.key_statement) &&
         readSingle(reader, "expires", kTimeForm, parseTime, manifest.expires));

  std::vector<std::string_view> notes;
  if (reader.repeated("notes", 0, kMaxNotes, notes)) {
    for (std::size_t i = 0; i < notes.size(); ++i) {
      // The minimum is 0, so an empty note is allowed; its line still needs the TAB after the
      // name.
      if (!isDisplayText(notes[i], 0, kMaxNoteBytes)) {
        reader.fail(FormatFault::bad_value, reader.lineOfRepeated(notes.size(), i),
                    "notes: not a line of at most 1000 bytes");
        break;
      }
      manifest.notes.emplace_back(notes[i]);
    }
  }

  std::vector<std::string_view> blocking;
  std::vector<std::string> blocking_keys;
  if (reader.repeated("blocking", 0, kMaxBlockingFiles, blocking)) {
    for (std::size_t i = 0; i < blocking.size(); ++i) {
      if (!isBlockingEntry(blocking[i])) {
        reader.fail(FormatFault::bad_value, reader.lineOfRepeated(blocking.size(), i),
                    "blocking: not a file that the launcher can check");
        break;
      }
      blocking_keys.push_back(entryKey(blocking[i]));
    }
    // The error is tested again because the loop may have stopped early, leaving fewer keys than
    // lines.
    if (reader.error().ok() && checkAscending(reader, "blocking", blocking.size(), blocking_keys)) {
      manifest.blocking_files.assign(blocking.begin(), blocking.end());
    }
  }

  std::vector<std::string_view> files;
  std::vector<std::string> file_keys;
  // A manifest without a single file line is refused.
  if (reader.repeated("file", 1, kMaxManifestFiles, files)) {
    manifest.files.reserve(files.size());
    file_keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size() && reader.error().ok(); ++i) {
      const auto fields = splitFields<3>(files[i]);
      std::optional<Sha256> sha256;
      std::optional<std::uint64_t> size;
      if (fields) {
        sha256 = fromHex<32>((*fields)[0]);
        // The minimum of 0 admits empty files.
        size = parseNumber((*fields)[1], 0);
      }
      const std::size_t line = reader.lineOfRepeated(files.size(), i);
      // The fields are filled only after a successful split, so passing this test also makes the
      // uses of *fields below valid.
      if (!sha256 || !size) {
        reader.fail(FormatFault::bad_value, line, "file: not <sha256> TAB <size> TAB <entry>");
      } else if (!isStoreEntry((*fields)[2])) {
        reader.fail(FormatFault::bad_value, line, "file: an entry that the launcher refuses");
      } else {
        manifest.files.push_back(ManifestFile{*sha256, *size, std::string((*fields)[2])});
        // Pushed for each accepted file, so that file_keys keeps the same indexes as the lines
        // when checkAscending reports one.
        file_keys.push_back(entryKey((*fields)[2]));
      }
    }
    if (reader.error().ok()) (void)checkAscending(reader, "file", files.size(), file_keys);
  }
  return result(reader, std::move(manifest));
}

std::string manifestText(const Manifest& manifest) {
  // The order of lines must stay that of the reads in parseManifest. Nothing is validated or
  // sorted here, so sortEntries belongs before this call.
  std::string text = headerLine("manifest");
  appendLine(text, "product", manifest.product);
  appendLine(text, "channel", manifest.channel);
  appendLine(text, "release", std::to_string(manifest.release));
  appendLine(text, "version", manifest.version);
  appendLine(text, "keys", std::to_string(manifest.key_statement));
  appendLine(text, "expires", timeText(manifest.expires));
  for (const std::string& note : manifest.notes) appendLine(text, "notes", note);
  for (const std::string& entry : manifest.blocking_files) appendLine(text, "blocking", entry);
  for (const ManifestFile& file : manifest.files) {
    appendLine(text, "file",
               toHex(file.sha256) + "\t" + std::to_string(file.size) + "\t" + file.entry);
  }
  return text;
}

Parsed<Channel> parseChannel(std::string_view text) {
  std::vector<std::string_view> lines;
  if (FormatError error = splitLines(text, kMaxMetadataBytes, "channel", lines); !error.ok()) {
    return refused<Channel>(std::move(error));
  }
  FieldReader reader(lines,
                     {{"product"}, {"channel"}, {"release"}, {"manifest"}, {"keys"}, {"expires"}});
  Channel channel;
  const auto manifestOf =
      [](std::string_view value) -> std::optional<std::pair<Sha256, std::uint64_t>> {
    const auto fields = splitFields<2>(value);
    if (!fields) return {};
    const std::optional<Sha256> sha256 = fromHex<32>((*fields)[0]);
    const std::optional<std::uint64_t> size = parseNumber((*fields)[1], 1);
    // The size is limited here, before the manifest is fetched, so a channel file cannot announce
    // one that parseManifest would refuse as too large.
    if (!sha256 || !size || *size > kMaxManifestBytes) return {};
    return std::pair{*sha256, *size};
  };
  std::pair<Sha256, std::uint64_t> manifest;
  (void)(readSingle(reader, "product", kProductForm, productOf, channel.product) &&
         readSingle(reader, "channel", kChannelForm, channelOf, channel.channel) &&
         readSingle(reader, "release", kNumberForm, countOf, channel.release) &&
         readSingle(reader, "manifest", "<sha256> TAB <size up to 64 MiB>", manifestOf, manifest) &&
         readSingle(reader, "keys", kNumberForm, countOf, channel.key_statement) &&
         readSingle(reader, "expires", kTimeForm, parseTime, channel.expires));
  // After a failed read these are zeros, and result then drops the channel.
  channel.manifest_sha256 = manifest.first;
  channel.manifest_size = manifest.second;
  return result(reader, std::move(channel));
}

std::string channelText(const Channel& channel) {
  std::string text = headerLine("channel");
  appendLine(text, "product", channel.product);
  appendLine(text, "channel", channel.channel);
  appendLine(text, "release", std::to_string(channel.release));
  // Digest and size share one line, as manifestOf expects them.
  appendLine(text, "manifest",
             toHex(channel.manifest_sha256) + "\t" + std::to_string(channel.manifest_size));
  appendLine(text, "keys", std::to_string(channel.key_statement));
  appendLine(text, "expires", timeText(channel.expires));
  return text;
}

namespace {

bool readKeys(FieldReader& reader, std::string_view name, std::vector<PublicKey>& keys) {
  std::vector<std::string_view> values;
  // At least one key of each kind is required, so a parsed statement has both root keys and
  // release keys.
  if (!reader.repeated(name, 1, kMaxKeys, values)) return false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::optional<PublicKey> key = fromHex<64>(values[i]);
    if (!key) {
      return reader.fail(FormatFault::bad_value, reader.lineOfRepeated(values.size(), i),
                         std::string(name) + ": not 128 lowercase hexadecimal digits");
    }
    keys.push_back(*key);
  }
  // The keys are compared as bytes, which gives the same order as their lower-case text, so the
  // lines can be checked by eye.
  return checkAscending(reader, name, values.size(), keys);
}

}  // namespace

Parsed<KeyStatement> parseKeyStatement(std::string_view text) {
  std::vector<std::string_view> lines;
  if (FormatError error = splitLines(text, kMaxMetadataBytes, "keys", lines); !error.ok()) {
    return refused<KeyStatement>(std::move(error));
  }
  FieldReader reader(lines,
                     {{"product"}, {"number"}, {"root", true}, {"release-key", true}, {"expires"}});
  KeyStatement statement;
  (void)(readSingle(reader, "product", kProductForm, productOf, statement.product) &&
         readSingle(reader, "number", kNumberForm, countOf, statement.number) &&
         readKeys(reader, "root", statement.root_keys) &&
         readKeys(reader, "release-key", statement.release_keys));
  // The line is optional, and a statement without it does not expire. After an earlier error
  // nothing is returned here, so that error is not replaced.
  if (const std::optional<std::string_view> expires = reader.optional("expires")) {
    statement.expires = parseTime(*expires);
    if (!statement.expires) {
      reader.fail(FormatFault::bad_value, reader.lineNumber(),
                  "expires: not " + std::string(kTimeForm));
    }
  }
  return result(reader, std::move(statement));
}

std::string keyStatementText(const KeyStatement& statement) {
  std::string text = headerLine("keys");
  appendLine(text, "product", statement.product);
  appendLine(text, "number", std::to_string(statement.number));
  for (const PublicKey& key : statement.root_keys) appendLine(text, "root", toHex(key));
  for (const PublicKey& key : statement.release_keys) appendLine(text, "release-key", toHex(key));
  // Left out entirely when there is no expiry, as the reader takes a present line to hold a valid
  // time.
  if (statement.expires) appendLine(text, "expires", timeText(*statement.expires));
  return text;
}

Parsed<SignatureFile> parseSignatureFile(std::string_view text) {
  std::vector<std::string_view> lines;
  if (FormatError error = splitLines(text, kMaxSignatureFileBytes, "signatures", lines);
      !error.ok()) {
    return refused<SignatureFile>(std::move(error));
  }
  FieldReader reader(lines, {{"signature", true}});
  std::vector<std::string_view> values;
  SignatureFile signatures;
  std::vector<KeyId> ids;
  if (reader.repeated("signature", 1, kMaxSignatures, values)) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto fields = splitFields<2>(values[i]);
      std::optional<KeyId> id;
      std::optional<SignatureBytes> signature;
      if (fields) {
        id = fromHex<32>((*fields)[0]);
        signature = fromHex<64>((*fields)[1]);
      }
      if (!id || !signature) {
        reader.fail(FormatFault::bad_value, reader.lineOfRepeated(values.size(), i),
                    "signature: not <key id> TAB <128 hexadecimal digits>");
        break;
      }
      signatures.push_back(Signature{*id, *signature});
      ids.push_back(*id);
    }
    // Strictly ascending ids mean at most one signature per key, so the first match that
    // verifiedSigners finds is the only one.
    if (reader.error().ok()) (void)checkAscending(reader, "signature", values.size(), ids);
  }
  return result(reader, std::move(signatures));
}

std::string signatureFileText(const SignatureFile& signatures) {
  std::string text = headerLine("signatures");
  for (const Signature& signature : signatures) {
    appendLine(text, "signature", toHex(signature.key_id) + "\t" + toHex(signature.signature));
  }
  return text;
}

KeyId keyIdOf(const PublicKey& key, const Crypto& crypto) {
  // The id is the SHA-256 of the key's 64 raw bytes, not of their hexadecimal text.
  return crypto.sha256(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

KeyStatement rootStatement(std::string product, std::vector<PublicKey> root_keys) {
  // Sorted as in a parsed statement, where ascending order is required.
  std::sort(root_keys.begin(), root_keys.end());
  // The start of the chain: number 0, so that the first statement to accept is number 1. It has no
  // release keys, so no release can pass checkReleaseSignature against it, and it does not expire.
  return KeyStatement{std::move(product), 0, std::move(root_keys), {}, std::nullopt};
}

TrustError acceptStatement(const KeyStatement& newest, const KeyStatement& next,
                           std::string_view bytes, const SignatureFile& signatures, UtcTime now,
                           const Crypto& crypto) {
  if (TrustError error = checkProduct(next.product, newest.product, "key statement"); !error.ok()) {
    return error;
  }
  const std::string number = std::to_string(next.number);
  // Kept apart from the gap test below so that an old or repeated statement is reported as a
  // replay and not as a gap.
  if (next.number <= newest.number) {
    return trustError(TrustFault::replayed_statement, "key statement " + number +
                                                          " is not newer than the accepted " +
                                                          std::to_string(newest.number));
  }
  // Statements are accepted one step at a time, because each is judged by the root keys of the one
  // before. From 4 only 5 is accepted, even if 6 is signed by the same keys.
  if (next.number != newest.number + 1) {
    return trustError(TrustFault::statement_gap, "key statement " + number + " does not follow " +
                                                     std::to_string(newest.number));
  }
  if (TrustError error = checkExpiry(next.expires, now, "key statement " + number); !error.ok()) {
    return error;
  }
  // Shared by both passes: a root key found in the old and the new statement is verified once and
  // counts for both.
  std::vector<KeyId> verified;
  if (TrustError error = verifiedSigners(bytes, signatures, newest.root_keys, crypto, verified);
      !error.ok()) {
    return error;
  }
  if (TrustError error = verifiedSigners(bytes, signatures, next.root_keys, crypto, verified);
      !error.ok()) {
    return error;
  }
  // One root key of the accepted statement is enough to authorise the next one.
  if (!signedByOneOf(newest.root_keys, verified, crypto)) {
    return trustError(TrustFault::not_signed, "key statement " + number +
                                                  " is not signed by a root key of statement " +
                                                  std::to_string(newest.number));
  }
  // Each added root key must also sign, which shows that its private half is in use. With old
  // roots A and B and new roots B and C, the statement needs A or B, and C as well.
  for (const PublicKey& key : next.root_keys) {
    if (std::find(newest.root_keys.begin(), newest.root_keys.end(), key) !=
        newest.root_keys.end()) {
      continue;
    }
    if (!containsKeyId(verified, keyIdOf(key, crypto))) {
      return trustError(TrustFault::new_root_not_signed, "key statement " + number +
                                                             " is not signed by its new root key " +
                                                             toHex(keyIdOf(key, crypto)));
    }
  }
  return {};
}

std::vector<KeyId> retiredKeys(const KeyStatement& older, const KeyStatement& newer,
                               const Crypto& crypto) {
  std::vector<KeyId> retired;
  for (const std::vector<PublicKey>* keys : {&older.root_keys, &older.release_keys}) {
    for (const PublicKey& key : *keys) {
      // A key that moved between the root and release lists is not retired. One that stood in both
      // older lists and is gone appears twice in the result, which makes no difference to a
      // membership test.
      const bool kept =
          std::find(newer.root_keys.begin(), newer.root_keys.end(), key) != newer.root_keys.end() ||
          std::find(newer.release_keys.begin(), newer.release_keys.end(), key) !=
              newer.release_keys.end();
      if (!kept) retired.push_back(keyIdOf(key, crypto));
    }
  }
  return retired;
}

TrustError checkReleaseSignature(std::string_view bytes, const SignatureFile& signatures,
                                 const KeyStatement& newest, std::span<const KeyId> retired,
                                 const Crypto& crypto) {
  std::vector<KeyId> verified;
  if (TrustError error = verifiedSigners(bytes, signatures, newest.release_keys, crypto, verified);
      !error.ok()) {
    return error;
  }
  // One release key of the newest statement is enough.
  if (!verified.empty()) return {};
  // The release is refused either way. This loop only finds the better reason, telling a signature
  // by a former key from one by an unknown key.
  for (const Signature& signature : signatures) {
    if (containsKeyId(retired, signature.key_id)) {
      return trustError(TrustFault::retired_key, "signed by key " + toHex(signature.key_id) +
                                                     ", which a newer key statement retired");
    }
  }
  return trustError(TrustFault::not_signed, "not signed by a release key of key statement " +
                                                std::to_string(newest.number));
}

TrustError statementsToRead(std::uint64_t held, std::uint64_t named) {
  // The first test must come first: with 5 held and 3 named, the unsigned subtraction would wrap
  // to a huge number. Nothing needs to be read in that case.
  if (named <= held || named - held <= kMaxStatementSteps) return {};
  return trustError(TrustFault::too_many_statements,
                    "key statement " + std::to_string(named) + " is more than " +
                        std::to_string(kMaxStatementSteps) + " after the accepted " +
                        std::to_string(held));
}

TrustError acceptChannel(const Channel& channel, const KeyStatement& newest,
                         const ReleaseFacts& facts) {
  if (TrustError error =
          checkRecipient(channel.product, channel.channel, facts, "the channel file");
      !error.ok()) {
    return error;
  }
  // `newest` must be the last statement accepted by now. If the channel names a later one, the
  // caller has to accept that first.
  if (TrustError error = checkStatementNamed(channel.key_statement, newest, "the channel file");
      !error.ok()) {
    return error;
  }
  if (TrustError error = checkExpiry(channel.expires, facts.now, "the channel file"); !error.ok()) {
    return error;
  }
  // The statement's own expiry is checked again here, since it may have run out after it was
  // accepted.
  if (TrustError error =
          checkExpiry(newest.expires, facts.now, "key statement " + std::to_string(newest.number));
      !error.ok()) {
    return error;
  }
  const std::string release = std::to_string(channel.release);
  // An equal release passes this test and the next, so the same channel file can be accepted
  // repeatedly; whyNotOffered tells whether there is anything to offer.
  if (facts.installed_release && channel.release < *facts.installed_release) {
    return trustError(TrustFault::older_than_installed,
                      "the channel offers release " + release + ", older than the installed " +
                          std::to_string(*facts.installed_release));
  }
  // The highest release accepted can lie above the installed one. With 5 installed and 8 accepted
  // before, a channel that offers 7 passes the test above and is refused here.
  if (facts.highest_accepted && channel.release < *facts.highest_accepted) {
    return trustError(TrustFault::older_than_accepted,
                      "the channel offers release " + release + ", older than release " +
                          std::to_string(*facts.highest_accepted) + " accepted before");
  }
  return {};
}

TrustError acceptManifest(const Manifest& manifest, const Sha256& manifest_sha256,
                          std::uint64_t manifest_size, const Channel& channel,
                          const KeyStatement& newest, const ReleaseFacts& facts) {
  // The channel file's digest and size are what tie the manifest to it, so they are compared
  // before the manifest's contents are considered. The channel itself is not judged here and must
  // have passed acceptChannel.
  if (manifest_sha256 != channel.manifest_sha256 || manifest_size != channel.manifest_size) {
    return trustError(TrustFault::manifest_mismatch,
                      "the manifest has SHA-256 " + toHex(manifest_sha256) + " and size " +
                          std::to_string(manifest_size) + ", the channel file names " +
                          toHex(channel.manifest_sha256) + " and " +
                          std::to_string(channel.manifest_size));
  }
  if (TrustError error = checkRecipient(manifest.product, manifest.channel, facts, "the manifest");
      !error.ok()) {
    return error;
  }
  // Because the release must equal the channel's, the comparisons with installed and accepted
  // releases need no repeat here.
  if (manifest.release != channel.release) {
    return trustError(TrustFault::manifest_mismatch,
                      "the manifest is of release " + std::to_string(manifest.release) +
                          ", the channel file names " + std::to_string(channel.release));
  }
  if (TrustError error = checkStatementNamed(manifest.key_statement, newest, "the manifest");
      !error.ok()) {
    return error;
  }
  return checkExpiry(manifest.expires, facts.now, "the manifest");
}

NotOffered whyNotOffered(std::uint64_t channel_release, std::optional<std::uint64_t> installed,
                         std::optional<std::uint64_t> rolled_back) {
  // An empty `installed` equals no number, so a client without a known release goes on. This test
  // comes first, so an installed release is reported as installed even when it was also rolled
  // back.
  if (installed == channel_release) return NotOffered::installed;
  // After a rollback of release 7, releases 6 and 7 are withheld and 8 is offered.
  if (rolled_back && channel_release <= *rolled_back) return NotOffered::rolled_back;
  return NotOffered::none;
}

std::string backupReleaseText(const BackupRelease& release) {
  // The TAB and the line feed are both required by parseBackupRelease, so a text cut short is not
  // taken for a smaller number.
  return std::to_string(release.restored) + "\t" + std::to_string(release.update) + "\n";
}

std::optional<BackupRelease> parseBackupRelease(std::string_view text) {
  const std::size_t tab = text.find('\t');
  if (tab == text.npos || !text.ends_with('\n')) return std::nullopt;
  const auto restored = parseNumber(text.substr(0, tab), 1);
  // In "12\t13\n" the size is 6 and the TAB is at 2, so 2 characters from 3 are read. The line
  // feed comes after the TAB, so the length cannot fall below 0. A further TAB or line feed fails
  // as a non-digit.
  const auto update = parseNumber(text.substr(tab + 1, text.size() - tab - 2), 1);
  if (!restored || !update) return std::nullopt;
  return BackupRelease{.restored = *restored, .update = *update};
}

}  // namespace update_store
