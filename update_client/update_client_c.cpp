// The C interface, the library's one entry: each function first checks its C arguments (NULLs,
// text that is not UTF-8, struct sizes, the installation folder), before anything is read or
// written, calls the library's call in client_calls.h and turns the result into C values. No
// decision of the library is taken here, and no exception leaves: memory that runs out ends a call
// with the out-of-memory error. update_client.h is an inline layer over these functions.
//
// A call added to the library gets its C function in four places: its declaration and contract
// in update_client_c.h, a function here that checks and converts, its name in update_client.def
// (a test compares the three), and its inline C++ form in update_client.h.
#include "update_client_c.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "client_calls.h"
#include "client_state.h"
#include "fetch_rules.h"
#include "paths.h"
#include "update_client.h"
#include "utf.h"

// The object behind a C caller's error pointer: a copy of the library's error and its text. The
// uc_error_ functions hand out pointers into these strings, so what they return is valid only
// until uc_error_free deletes the object.
struct uc_error {
  UcError error;
  std::string text;  // errorText, formed once
};

namespace update_client {
namespace {

// The C handles are the library's objects under their C names (and update_client.h's under its
// C++ names).
UcInstallation* own(uc_installation* installation) {
  // Handles are made by the opposite cast in opened() and uc_begin_replacing. No wrapper object
  // stands between, so a handle has no state of its own, and releasing the library's object ends
  // it.
  return reinterpret_cast<UcInstallation*>(installation);
}
UcStaging* own(uc_staging* staging) { return reinterpret_cast<UcStaging*>(staging); }

// The C values are UcCode's, UcOperation's and UcRunKind's: a value never changes its meaning.
static_assert(UC_OK == static_cast<int>(UcCode::ok));
// toC and uc_error_code pass a code between the two sides by a plain cast, with no table. A value
// renumbered on one side alone stops the build here instead of reaching callers as another error.
static_assert(UC_LAUNCHER_RUNNING == static_cast<int>(UcCode::launcher_running));
static_assert(UC_UPDATE_PENDING == static_cast<int>(UcCode::update_pending));
static_assert(UC_UPDATE_UNFINISHED == static_cast<int>(UcCode::update_unfinished));
static_assert(UC_STAGING_BUSY == static_cast<int>(UcCode::staging_busy));
static_assert(UC_UNSAFE_ENTRY == static_cast<int>(UcCode::unsafe_entry));
static_assert(UC_REPEATED_ENTRY == static_cast<int>(UcCode::repeated_entry));
static_assert(UC_SIZE_MISMATCH == static_cast<int>(UcCode::size_mismatch));
static_assert(UC_SHA256_MISMATCH == static_cast<int>(UcCode::sha256_mismatch));
static_assert(UC_BAD_SHA256 == static_cast<int>(UcCode::bad_sha256));
static_assert(UC_NO_BACKUP == static_cast<int>(UcCode::no_backup));
static_assert(UC_NOTHING_TO_RETRY == static_cast<int>(UcCode::nothing_to_retry));
static_assert(UC_LAUNCHER_MISSING == static_cast<int>(UcCode::launcher_missing));
static_assert(UC_SYSTEM == static_cast<int>(UcCode::system));
static_assert(UC_INVALID_ARGUMENT == static_cast<int>(UcCode::invalid_argument));
static_assert(UC_NO_ROLLBACK == static_cast<int>(UcCode::no_rollback));
static_assert(UC_LAUNCHER_CANNOT_RUN == static_cast<int>(UcCode::launcher_cannot_run));
static_assert(UC_LAUNCHER_STUCK == static_cast<int>(UcCode::launcher_stuck));
static_assert(UC_FOREIGN_BACKUP_FOLDER == static_cast<int>(UcCode::foreign_backup_folder));
static_assert(UC_NOT_A_FOLDER == static_cast<int>(UcCode::not_a_folder));
static_assert(UC_BLOCKING_FILE_REFUSED == static_cast<int>(UcCode::blocking_file_refused));
static_assert(UC_STORE_MISMATCH == static_cast<int>(UcCode::store_mismatch));
static_assert(UC_STORE_BAD_SIGNATURE == static_cast<int>(UcCode::store_bad_signature));
static_assert(UC_STORE_KEY_NOT_IN_FORCE == static_cast<int>(UcCode::store_key_not_in_force));
static_assert(UC_STORE_OTHER_PRODUCT == static_cast<int>(UcCode::store_other_product));
static_assert(UC_STORE_ROLLBACK == static_cast<int>(UcCode::store_rollback));
static_assert(UC_STORE_EXPIRED == static_cast<int>(UcCode::store_expired));
static_assert(UC_STORE_REPLAYED_STATEMENT == static_cast<int>(UcCode::store_replayed_statement));
static_assert(UC_STORE_ENTRY_REFUSED == static_cast<int>(UcCode::store_entry_refused));
static_assert(UC_STORE_TOO_LARGE == static_cast<int>(UcCode::store_too_large));
static_assert(UC_STORE_MALFORMED == static_cast<int>(UcCode::store_malformed));
static_assert(UC_FETCH_HTTP_STATUS == static_cast<int>(UcCode::fetch_http_status));
static_assert(UC_FETCH_CONNECTION == static_cast<int>(UcCode::fetch_connection));
static_assert(UC_FETCH_TIMEOUT == static_cast<int>(UcCode::fetch_timeout));
static_assert(UC_FETCH_REDIRECT == static_cast<int>(UcCode::fetch_redirect));
static_assert(UC_CANCELLED == static_cast<int>(UcCode::cancelled));
static_assert(UC_DISK_SPACE == static_cast<int>(UcCode::disk_space));
// uc_start_launcher casts a caller's number to UcOperation and uc_at_start casts the last run's
// operation back, so both directions rest on these four lines.
static_assert(UC_OPERATION_NONE == static_cast<int>(UcOperation::none));
static_assert(UC_OPERATION_UPDATE == static_cast<int>(UcOperation::update));
static_assert(UC_OPERATION_DOWNGRADE == static_cast<int>(UcOperation::downgrade));
static_assert(UC_OPERATION_ROLLBACK == static_cast<int>(UcOperation::rollback));
// uc_at_start writes the kind of the last run through set(), which casts it. These lines make that
// cast give the right C value.
static_assert(UC_RUN_NONE == static_cast<int>(UcRunKind::none));
static_assert(UC_RUN_FINISHED == static_cast<int>(UcRunKind::finished));
static_assert(UC_RUN_FAILED == static_cast<int>(UcRunKind::failed));
static_assert(UC_RUN_INTERRUPTED == static_cast<int>(UcRunKind::interrupted));

// The system_error of both out-of-memory errors: the fixed one below, and the one that
// outOfMemory() forms with a path.
constexpr std::uint32_t kOutOfMemory = 14;  // ERROR_OUTOFMEMORY

// Given when an error cannot be allocated, to any thread: never written, never freed. Its text is
// fixed, since forming one takes memory.
const uc_error out_of_memory{{UcCode::system, "allocate", "", "", "", kOutOfMemory},
                             "allocate: out of memory"};

// The C functions return a pointer to a non-const uc_error, hence the const_cast. Writing through
// it would be undefined behaviour, as the object is const; the functions here only read it, and
// uc_error_free knows it by its address.
uc_error* outOfMemoryError() { return const_cast<uc_error*>(&out_of_memory); }

// The error of a library call: none when it succeeded. Its copy and its text take memory: when
// there is none, the out-of-memory error stands for it.
uc_error* toC(const UcError& error) {
  // In C a success is a NULL error. The accessors rely on this: uc_error_code gives UC_OK for
  // NULL.
  if (error.ok()) return nullptr;
  try {
    // Both the copy and errorText can throw. If one does after new has its storage, the language
    // gives the storage back, so nothing is leaked.
    return new uc_error{error, errorText(error)};
  } catch (const std::bad_alloc&) {
    // The caller then sees UC_SYSTEM with the operation "allocate", and no longer the code of the
    // error that could not be copied.
    return outOfMemoryError();
  }
}

// An argument that the C interface refuses: `name` as the caller's header spells it, and why.
uc_error* invalidArgument(const char* name, const char* why = "NULL") {
  // The argument's name goes into path and the reason into found, where uc_error_path and
  // uc_error_found give them back. A NULL product, for example, yields "product" and "NULL".
  UcError error;
  error.code = UcCode::invalid_argument;
  error.path = name;
  error.found = why;
  return toC(error);
}

// A text argument that is there and is UTF-8: none when it is, the refusal otherwise.
uc_error* textError(const char* text, const char* name) {
  // NULL is tested first because the UTF-8 check reads the text. An empty text passes here; where
  // one is not allowed, as in uc_open and storeError, the function tests for it separately.
  if (text == nullptr) return invalidArgument(name);
  if (!platform::isValidUtf8(text)) return invalidArgument(name, "not UTF-8");
  return nullptr;
}

// A UTF-16 argument that is there and is UTF-16: none when it is, the refusal otherwise. It is
// then used as given, not converted back from UTF-8.
uc_error* wideTextError(const wchar_t* text, const char* name) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is UTF-16 on Windows");
  if (text == nullptr) return invalidArgument(name);
  // The view finds its length by searching for the terminating zero, so the NULL test has to come
  // first. The cast keeps the same 16-bit units and only changes their type to the one
  // isValidUtf16 takes.
  const std::u16string_view utf16(reinterpret_cast<const char16_t*>(text));
  if (!platform::isValidUtf16(utf16)) return invalidArgument(name, "not UTF-16");
  return nullptr;
}

// For an allocation that reports failure by a null pointer instead of an exception, as
// openInstallation does for opened(). Forming this error takes memory too; if toC finds none, the
// fixed error is returned and the path is lost.
uc_error* outOfMemory(const char* path) {
  UcError error;
  error.code = UcCode::system;
  error.operation = "allocate";
  error.path = path;
  error.system_error = kOutOfMemory;
  return toC(error);
}

// Whether a result struct of the caller's size holds `field`: an older caller's struct ends
// before the fields added after it was built.
template <typename Result, typename Field>
bool holds(const Result& result, Field Result::*field) {
  // The distance from the start of the struct to the end of the field is compared with
  // struct_size. A 4-byte field at offset 8 ends at 12: a size of 12 holds it, 11 does not. Only
  // the field's address is formed, its value is not read, so a field beyond the caller's memory
  // can be asked about. The caller must have set struct_size before the call.
  const auto* base = reinterpret_cast<const char*>(&result);
  const auto* end = reinterpret_cast<const char*>(&(result.*field)) + sizeof(Field);
  return static_cast<std::size_t>(end - base) <= result.struct_size;
}

// Writes a field if the caller's struct reaches it and skips it silently otherwise, since the
// write would land past the caller's memory. The cast turns the library's types into C ones:
// UcRunKind::failed is stored as UC_RUN_FAILED, a true as 1.
template <typename Result, typename Field, typename Value>
void set(Result& result, Field Result::*field, const Value& value) {
  if (holds(result, field)) result.*field = static_cast<Field>(value);
}

// A copy of `text` for a result, freed by the result's clear function.
char* copyOf(const std::string& text) {
  // malloc pairs with std::free in freeText; the two must change together. The extra byte takes
  // the terminating zero, so "abc" copies 4 bytes. When malloc fails the result is NULL, which
  // means a text field can be NULL although the call itself returned no error.
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The copy is made only after the field is known to be there; otherwise no pointer would be left
// to free it by. The field's former pointer is overwritten, not freed, so a result that is used
// again must be cleared first.
template <typename Result>
void setText(Result& result, char* Result::*field, const std::string& text) {
  if (holds(result, field)) result.*field = copyOf(text);
}

// A field beyond the caller's struct is left alone, as its bytes are not a pointer of this
// library. Setting NULL after the free makes a second clear harmless, because free does nothing on
// NULL.
template <typename Result>
void freeText(Result& result, char* Result::*field) {
  if (!holds(result, field)) return;
  std::free(result.*field);
  result.*field = nullptr;
}

// A struct of the caller's that holds at least its first field after struct_size; NULL or a
// smaller size is refused.
template <typename Result, typename Field>
bool usable(const Result* result, Field Result::*first) {
  // The order matters: holds() reads struct_size through the reference, so NULL must be ruled out
  // before it.
  return result != nullptr && holds(*result, first);
}
// Each overload below names the field that sets the smallest size accepted for its struct, and
// structError picks one by the argument's type. An overload for a new struct has to stand above
// structError: the C structs are in the global namespace, so argument-dependent lookup would not
// find one declared in this namespace further down.
bool usable(const uc_at_start_result* result) {
  return usable(result, &uc_at_start_result::must_exit);
}
bool usable(const uc_started_result* result) {
  return usable(result, &uc_started_result::launcher);
}
bool usable(const uc_replaced* result) { return usable(result, &uc_replaced::failed_update); }
bool usable(const uc_commit_options* options) {
  return usable(options, &uc_commit_options::blocking_files);
}
bool usable(const uc_store_options* options) {
  return usable(options, &uc_store_options::root_keys);
}
bool usable(const uc_store_check* result) { return usable(result, &uc_store_check::has_update); }
bool usable(const uc_fetch_options* options) {
  return usable(options, &uc_fetch_options::connect_timeout_ms);
}

// A struct of the caller's named `name`: none when it is usable, or NULL where it is optional;
// the refusal otherwise.
template <typename Result>
uc_error* structError(const Result* result, const char* name, bool optional) {
  // An optional NULL gives no error, so a function that passes true here has to test the pointer
  // again before it writes a result or reads an option.
  if (result == nullptr) return optional ? nullptr : invalidArgument(name);
  return usable(result) ? nullptr : invalidArgument(name, "struct_size too small");
}

// Builds a std::string from each pointer without a test, and a NULL one would be undefined
// behaviour. listError must therefore have accepted the same list and count before. With a count
// of 0 the pointer is not touched and the list is empty.
std::vector<std::string> listOf(const char* const* texts, std::size_t count) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < count; ++i) list.emplace_back(texts[i]);
  return list;
}

// A list of `count` texts that are there and are UTF-8: none when it is, the refusal otherwise.
uc_error* listError(const char* const* texts, std::size_t count, const char* name) {
  // NULL with a count of 0 is an accepted way to pass an empty list; only NULL with a count above
  // 0 is refused.
  if (count > 0 && texts == nullptr) return invalidArgument(name);
  for (std::size_t i = 0; i < count; ++i) {
    // Stops at the first bad text. The refusal carries the name of the list, not the position of
    // the text in it.
    if (uc_error* error = textError(texts[i], name)) return error;
  }
  return nullptr;
}

// An installation's handle for the caller, once its folder is found to be one.
uc_error* opened(UcInstallation* installation, uc_installation** result) {
  // The handle belongs to this function from here on: it is either released below or passed to the
  // caller through *result. A null one is reported as lack of memory.
  if (installation == nullptr) return outOfMemory("installation");
  // The error is held by value, so it can still be converted after the installation is released.
  // On this path *result keeps the NULL that the uc_open functions wrote beforehand, and the
  // caller has nothing to close.
  if (const UcError error = checkInstallationFolder(installation->folder); !error.ok()) {
    releaseInstallation(installation);
    return toC(error);
  }
  *result = reinterpret_cast<uc_installation*>(installation);
  return nullptr;
}

// Shared by the calls that start the launcher for a caller. The result is filled whether or not
// the start succeeded, so the caller clears it in both cases. NULL means that the caller wants
// only the error.
uc_error* toC(const UcStarted& started, uc_started_result* result) {
  if (result != nullptr) {
    // Written without holds(): usable() demands this very field of a uc_started_result, so a
    // result that passed structError has it. NULL comes first so that an empty launcher leaves a
    // pointer that uc_started_clear can free.
    result->launcher = nullptr;
    if (!started.launcher.empty()) setText(*result, &uc_started_result::launcher, started.launcher);
    set(*result, &uc_started_result::may_not_outlive, started.may_not_outlive);
  }
  return toC(started.error);
}

// `out` must have 65 bytes, for 64 digits and the zero. A text of 64 characters copies 65 bytes
// with its own zero; a longer one is cut by the last line. A shorter one copies its size plus one,
// so "" writes a single zero at the start and `out` reads as empty.
void copySha256(const std::string& sha256, char* out) {
  std::memcpy(out, sha256.c_str(), sha256.size() < 64 ? sha256.size() + 1 : 65);
  out[64] = '\0';
}

// The SHA-256 of a file in `out`, "" when it cannot be read.
UcError sha256OfFile(const std::wstring& file, char* out) {
  std::uint64_t size = 0;
  std::string digest;
  // `out` is written on failure as well, so a digest from an earlier call does not stay in the
  // caller's buffer. The size is something hashFile also returns; it is not passed on.
  const UcError error = hashFile(file, &size, &digest);
  copySha256(error.ok() ? digest : std::string(), out);
  return error;
}

// How a store at a URL is fetched: NULL takes the defaults; fields beyond the caller's struct
// keep theirs.
uc_error* fetchOptionsError(const uc_fetch_options* options, FetchSettings* taken) {
  // Nothing is taken over, so *taken keeps the values it was constructed with.
  if (options == nullptr) return nullptr;
  if (!usable(options)) return invalidArgument("fetch", "struct_size too small");
  using O = uc_fetch_options;
  // Copies one field if the caller's struct reaches it. The two types are deduced separately, so
  // the setting need not have exactly the C field's type. A field added to uc_fetch_options needs
  // its line below, or its value is ignored. Values are passed on as given; there is no range
  // check here.
  const auto take = [&](auto O::*field, auto* to) {
    if (holds(*options, field)) *to = options->*field;
  };
  take(&O::connect_timeout_ms, &taken->connect_timeout_ms);
  take(&O::stall_timeout_ms, &taken->stall_timeout_ms);
  take(&O::min_bytes_per_second, &taken->min_bytes_per_second);
  take(&O::rate_window_ms, &taken->rate_window_ms);
  take(&O::retries, &taken->retries);
  take(&O::retry_delay_ms, &taken->retry_delay_ms);
  take(&O::max_redirects, &taken->max_redirects);
  take(&O::progress, &taken->progress);
  take(&O::progress_context, &taken->progress_context);
  return nullptr;
}

// The store's options, checked: none when they are usable, the refusal otherwise.
uc_error* storeOptionsError(const uc_store_options* options, StoreOptions* taken) {
  // Fills *taken step by step, so after a refusal it may be half filled, for instance with the
  // keys before a bad one. Both callers return at once on an error and drop it.
  if (uc_error* error = structError(options, "options", false)) return error;
  using O = uc_store_options;
  // structError only asks that the struct reach root_keys. The key count, the product and the
  // channel are read below without a further size test, so a struct that ends before channel is
  // refused first.
  if (!holds(*options, &O::channel)) return invalidArgument("options", "struct_size too small");
  // listError accepts a count of 0 as an empty list, so a call without a single key has to be
  // refused here.
  if (options->root_key_count == 0) return invalidArgument("root_keys", "none");
  if (uc_error* error = listError(options->root_keys, options->root_key_count, "root_keys")) {
    return error;
  }
  if (uc_error* error = textError(options->product, "product")) return error;
  if (uc_error* error = textError(options->channel, "channel")) return error;
  // The channel names a file of the store's folder.
  const std::string_view channel = options->channel;
  // The empty test stands before channel[0], which must not be read on an empty view. "beta-2"
  // passes; "Beta", "2beta" and "-beta" fail on the first character and "beta.1" on the dot. Since
  // no dot, slash, backslash or colon gets through, the name cannot be a path.
  if (channel.empty() || channel.size() > 64 || channel[0] < 'a' || channel[0] > 'z' ||
      channel.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != channel.npos) {
    return invalidArgument("channel", "not 1 to 64 of a-z 0-9 -, beginning with a letter");
  }
  // A name such as "con" or "nul" satisfies the letter rule above, but Windows takes it for a
  // device and not for a file.
  if (updater::namesDosDevice(channel)) return invalidArgument("channel", "a DOS device name");
  // A key is 64 bytes, written as two digits each, hence the 128 digits of the refusal. The list
  // was checked above, as listOf requires.
  for (const std::string& key : listOf(options->root_keys, options->root_key_count)) {
    const auto parsed = update_store::fromHex<64>(key);
    if (!parsed) return invalidArgument("root_keys", "not 128 lowercase hexadecimal digits");
    taken->root_keys.push_back(*parsed);
  }
  taken->product = options->product;
  taken->channel = options->channel;
  // 0 means that the caller gives no release of its own, the same as a struct that ends before the
  // field: own_release then keeps its default in StoreOptions.
  if (holds(*options, &O::own_release) && options->own_release > 0) {
    taken->own_release = options->own_release;
  }
  // Checked last because its result is returned directly; a check added to this function must go
  // above it.
  if (holds(*options, &O::fetch)) return fetchOptionsError(options->fetch, &taken->fetch);
  return nullptr;
}

// Translated by a switch, unlike the codes above that are cast, so the two sides may be numbered
// differently. Without a default label a compiler can warn when a value is added to the enum; the
// return after the switch covers a value outside it.
std::int32_t notOfferedCode(update_store::NotOffered why) {
  switch (why) {
    case update_store::NotOffered::none:
      return UC_NOT_OFFERED_NONE;
    case update_store::NotOffered::installed:
      return UC_NOT_OFFERED_INSTALLED;
    case update_store::NotOffered::rolled_back:
      return UC_NOT_OFFERED_ROLLED_BACK;
  }
  return UC_NOT_OFFERED_NONE;
}

// `result` must have passed structError, as it is used without a NULL test. The numbers are
// written after a failed check too. Both texts are set to NULL before anything can fail, so
// uc_store_check_clear can be called after each outcome. An absent installed release is given as
// 0.
uc_error* toC(const StoreCheck& check, uc_store_check* result) {
  using R = uc_store_check;
  set(*result, &R::has_update, check.has_update);
  set(*result, &R::release, check.release);
  set(*result, &R::version, nullptr);
  set(*result, &R::notes, nullptr);
  // A version and notes are given only for a check that succeeded and read a manifest; otherwise
  // both stay NULL.
  if (check.error.ok() && check.manifest_read) {
    setText(*result, &R::version, check.version);
    // If joining the notes runs out of memory, the exception passes to the C function while the
    // version is already in the result. The result can still be cleared, since notes is NULL at
    // that point.
    std::string notes;
    // The newline goes between notes, not after the last: "a" and "b" become "a\nb". Without notes
    // the text is "", which differs from the NULL of a check that read no manifest.
    for (std::size_t i = 0; i < check.notes.size(); ++i) {
      if (i > 0) notes += '\n';
      notes += check.notes[i];
    }
    setText(*result, &R::notes, notes);
  }
  set(*result, &R::fetch_count, check.fetch_count);
  set(*result, &R::fetch_size, check.fetch_size);
  set(*result, &R::installed_release, check.installed_release.value_or(0));
  set(*result, &R::not_offered,
      check.error.ok() ? notOfferedCode(check.not_offered) : UC_NOT_OFFERED_NONE);
  return toC(check.error);
}

using StoreCall = StoreCheck (*)(UcInstallation*, const std::wstring&, const StoreOptions&);

// A store's folder or URL in UTF-8 or UTF-16, checked, into *taken.
template <typename Char>
uc_error* storeError(const Char* store, const char* name, std::wstring* taken) {
  // Only the branch for Char is compiled; the calls of the other would not accept its type. In
  // both the text is checked before it is converted or copied.
  if constexpr (std::is_same_v<Char, char>) {
    if (uc_error* error = textError(store, name)) return error;
    *taken = toWide(store);
  } else {
    if (uc_error* error = wideTextError(store, name)) return error;
    *taken = store;
  }
  // The text checks accept an empty text, so it is refused here for both widths.
  if (taken->empty()) return invalidArgument(name, "empty");
  // The URL rules work on UTF-8, so one test serves both widths. A text that does not look like a
  // URL is taken as a folder and is not examined further here; one that does must also parse.
  const std::string text = toUtf8(*taken);
  if (looksLikeUrl(text) && !parseHttpUrl(text)) {
    return invalidArgument(name,
                           "not an http:// or https:// URL with a host, and without a user name, "
                           "password, query or fragment");
  }
  return nullptr;
}

// A call on a release store (a check, a download or a staging from it) with its arguments
// checked: the store, the options, and a result that may be optional.
template <typename Char>
uc_error* onStore(StoreCall call, uc_installation* installation, const Char* store,
                  const char* store_name, const uc_store_options* options, uc_store_check* result,
                  bool result_optional) {
  // The first argument found bad, in this order, is the one reported. After a refusal `result` has
  // not been written and still holds what the caller put in it, so the caller must have
  // initialized it before clearing it.
  if (installation == nullptr) return invalidArgument("installation");
  std::wstring location;
  if (uc_error* error = storeError(store, store_name, &location)) return error;
  if (uc_error* error = structError(result, "result", result_optional)) return error;
  StoreOptions taken;
  if (uc_error* error = storeOptionsError(options, &taken)) return error;
  // Reached only when the arguments have passed. checkStore, fetchFromStore and stageFromStore
  // share one signature, which lets this function serve the three.
  const StoreCheck check = call(own(installation), location, taken);
  // Without a result the caller learns only whether the call failed, not whether there was an
  // update.
  if (result == nullptr) return toC(check.error);
  return toC(check, result);
}

// The whole update from a store: checked, downloaded, staged, committed, and the launcher started.
template <typename Char>
uc_error* updateFromStore(uc_installation* installation, const Char* store, const char* product,
                          const char* channel, const char* const* root_keys,
                          std::size_t root_key_count, std::uint64_t own_release,
                          const uc_fetch_options* fetch, std::int32_t* must_exit) {
  // Tested before the other arguments so that it can be set to 0 at once; each early return below
  // then leaves it at 0. The three outcomes are an error with 0, no error with 0 when there is no
  // update, and no error with 1 once the launcher has started.
  if (must_exit == nullptr) return invalidArgument("must_exit");
  *must_exit = 0;
  if (installation == nullptr) return invalidArgument("installation");
  std::wstring location;
  if (uc_error* error = storeError(store, "store", &location)) return error;
  // The separate arguments are put into an options struct so that they go through the same checks
  // as those of uc_stage_from_store. The initializer supplies struct_size, without which holds()
  // would refuse or skip the fields set here.
  uc_store_options options = UC_STORE_OPTIONS_INIT;
  options.root_keys = root_keys;
  options.root_key_count = root_key_count;
  options.product = product;
  options.channel = channel;
  options.own_release = own_release;
  options.fetch = fetch;
  StoreOptions taken;
  if (uc_error* error = storeOptionsError(&options, &taken)) return error;
  const StoreCheck check = stageFromStore(own(installation), location, taken);
  // No update is not an error: toC gives NULL, must_exit stays 0 and the launcher is not started.
  if (!check.error.ok() || !check.has_update) return toC(check.error);
  // Comes after the staging has succeeded. If the launcher does not start, the error is returned
  // with must_exit still 0, so the program is not told to end.
  const UcStarted started = startAskedLauncher(own(installation), UcOperation::update);
  if (!started.error.ok()) return toC(started.error);
  *must_exit = 1;
  return nullptr;
}

// A text that the caller may leave NULL, as "".
std::string textOrEmpty(const char* text) { return text == nullptr ? std::string() : text; }

}  // namespace
}  // namespace update_client

using namespace update_client;

extern "C" {

// The macro's value is fixed when the library is built, so it can differ from the one in the
// header that a caller was compiled with.
uint32_t UC_CALL uc_abi_version(void) { return UC_ABI_VERSION; }

// The fixed error did not come from new, so deleting it would be undefined behaviour; its address
// tells it apart. NULL reaches delete, which does nothing on it.
void UC_CALL uc_error_free(uc_error* error) {
  if (error != &out_of_memory) delete error;
}

// The try encloses the whole body, since each string copied below takes memory. The texts may be
// NULL and are then stored as "".
uc_error* UC_CALL uc_error_make(int32_t code, const char* operation, const char* path,
                                const char* expected, const char* found,
                                uint32_t system_error) try {
  UcError error;
  // The number is not compared with the known codes. One that counts as success makes toC return
  // NULL, not an error object.
  error.code = static_cast<UcCode>(code);
  error.operation = textOrEmpty(operation);
  error.path = textOrEmpty(path);
  error.expected = textOrEmpty(expected);
  error.found = textOrEmpty(found);
  error.system_error = system_error;
  return toC(error);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

// NULL stands for success, so the accessors can be called on the return of a call without testing
// it first.
int32_t UC_CALL uc_error_code(const uc_error* error) {
  return error == nullptr ? UC_OK : static_cast<int32_t>(error->error.code);
}

// The text belongs to the error: the caller neither frees it nor uses it after uc_error_free. NULL
// gives "" and not NULL, so the return can be printed as it is.
const char* UC_CALL uc_error_text(const uc_error* error) {
  return error == nullptr ? "" : error->text.c_str();
}

const char* UC_CALL uc_error_operation(const uc_error* error) {
  return error == nullptr ? "" : error->error.operation.c_str();
}

const char* UC_CALL uc_error_path(const uc_error* error) {
  return error == nullptr ? "" : error->error.path.c_str();
}

const char* UC_CALL uc_error_expected(const uc_error* error) {
  return error == nullptr ? "" : error->error.expected.c_str();
}

const char* UC_CALL uc_error_found(const uc_error* error) {
  return error == nullptr ? "" : error->error.found.c_str();
}

uint32_t UC_CALL uc_error_system_error(const uc_error* error) {
  return error == nullptr ? 0 : error->error.system_error;
}

// The handle is set to NULL before the checks, so a refused call leaves one that uc_close ignores.
uc_error* UC_CALL uc_open(const char* folder, uc_installation** installation) try {
  if (installation != nullptr) *installation = nullptr;
  if (uc_error* error = textError(folder, "folder")) return error;
  // textError accepts an empty text; reading the first character is possible only because it has
  // ruled out NULL.
  if (folder[0] == '\0') return invalidArgument("folder", "empty");
  if (installation == nullptr) return invalidArgument("installation");
  // opened() takes over the new installation at once and releases it if the folder is refused.
  return opened(openInstallation(toWide(folder)), installation);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_open_w(const wchar_t* folder, uc_installation** installation) try {
  if (installation != nullptr) *installation = nullptr;
  // The folder is only checked here. It then goes to openInstallation in the caller's own UTF-16,
  // with no round trip through UTF-8.
  if (uc_error* error = wideTextError(folder, "folder")) return error;
  if (folder[0] == L'\0') return invalidArgument("folder", "empty");
  if (installation == nullptr) return invalidArgument("installation");
  return opened(openInstallation(folder), installation);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_open_own_folder(uc_installation** installation) try {
  if (installation == nullptr) return invalidArgument("installation");
  *installation = nullptr;
  std::wstring folder;
  // This folder comes from the system and not from the caller, so it has no text check; opened()
  // still tests that it is an installation.
  if (const UcError error = runningProgramFolder(&folder); !error.ok()) return toC(error);
  return opened(openInstallation(folder), installation);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

// NULL is ignored, so a caller may close after a failed open. Otherwise the handle is gone
// afterwards and must not be used again.
void UC_CALL uc_close(uc_installation* installation) {
  if (installation != nullptr) releaseInstallation(own(installation));
}

uc_error* UC_CALL uc_at_start(uc_installation* installation, uc_at_start_result* result) try {
  if (installation == nullptr) return invalidArgument("installation");
  if (uc_error* error = structError(result, "result", false)) return error;
  // The result is filled from the start's report even when that carries an error, which is
  // returned at the end. The caller therefore reads and clears the result in both cases.
  const UcAtStart start = atStart(own(installation));
  using R = uc_at_start_result;
  set(*result, &R::must_exit, start.must_exit);
  set(*result, &R::launcher_running, start.launcher_running);
  set(*result, &R::started, start.started);
  set(*result, &R::may_not_outlive, start.may_not_outlive);
  set(*result, &R::last_run_kind, start.last_run.kind);
  set(*result, &R::last_run_line, nullptr);
  set(*result, &R::last_run_time, nullptr);
  // Without a last run both texts stay at the NULL set above. Writing NULL first also keeps
  // uc_at_start_clear from freeing whatever the caller's memory held.
  if (start.last_run.kind != UcRunKind::none) {
    setText(*result, &R::last_run_line, start.last_run.line);
    setText(*result, &R::last_run_time, start.last_run.time);
  }
  set(*result, &R::last_run_first_report, start.last_run.first_report);
  set(*result, &R::retry_possible, start.retry_possible);
  set(*result, &R::rollback_possible, start.rollback_possible);
  set(*result, &R::last_run_operation, start.last_run.operation);
  return toC(start.error);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

void UC_CALL uc_at_start_clear(uc_at_start_result* result) {
  // There is no error to return from here, so NULL or a struct that is too small is passed over.
  // The numbers of the result are left as they are.
  if (!usable(result)) return;
  freeText(*result, &uc_at_start_result::last_run_line);
  freeText(*result, &uc_at_start_result::last_run_time);
}

void UC_CALL uc_started_clear(uc_started_result* result) {
  if (usable(result)) freeText(*result, &uc_started_result::launcher);
}

uc_error* UC_CALL uc_retry(uc_installation* installation, uc_started_result* result) try {
  if (installation == nullptr) return invalidArgument("installation");
  if (uc_error* error = structError(result, "result", true)) return error;
  // The toC for UcStarted fills the optional result and returns the error in one step.
  return toC(retry(own(installation)), result);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

// Needs no try of its own: it only forwards, and uc_begin_replacing catches lack of memory itself.
uc_error* UC_CALL uc_begin(uc_installation* installation, uc_staging** staging) {
  return uc_begin_replacing(installation, staging, nullptr);
}

uc_error* UC_CALL uc_begin_replacing(uc_installation* installation, uc_staging** staging,
                                     uc_replaced* replaced) try {
  if (staging != nullptr) *staging = nullptr;
  if (installation == nullptr) return invalidArgument("installation");
  if (staging == nullptr) return invalidArgument("staging");
  if (uc_error* error = structError(replaced, "replaced", true)) return error;
  UcStaging* begun = nullptr;
  UcReplaced removed;
  // The error is kept and not returned at once, because *staging and `replaced` are also filled
  // when beginStaging fails. `begun` starts as NULL so that the caller gets no stray pointer.
  uc_error* error = toC(beginStaging(own(installation), &begun, &removed));
  *staging = reinterpret_cast<uc_staging*>(begun);
  if (replaced != nullptr) set(*replaced, &uc_replaced::failed_update, removed.failed_update);
  return error;
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_add_file(uc_staging* staging, const char* entry, const void* data,
                              size_t data_size, const char* sha256) try {
  if (staging == nullptr) return invalidArgument("staging");
  if (uc_error* error = textError(entry, "entry")) return error;
  // NULL with a size of 0 is accepted and means an empty file.
  if (data == nullptr && data_size > 0) return invalidArgument("data");
  if (uc_error* error = textError(sha256, "sha256")) return error;
  // The checks here cover only NULL and UTF-8. The entry's name and the form of the digest go to
  // stageFile as given.
  return toC(stageFile(own(staging), entry, data, data_size, sha256));
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_add_file_from(uc_staging* staging, const char* entry, const char* source_file,
                                   uint64_t size, const char* sha256) try {
  if (staging == nullptr) return invalidArgument("staging");
  if (uc_error* error = textError(entry, "entry")) return error;
  if (uc_error* error = textError(source_file, "source_file")) return error;
  if (uc_error* error = textError(sha256, "sha256")) return error;
  // Only the source path is converted; the entry and the digest stay UTF-8.
  return toC(stageFileFrom(own(staging), entry, toWide(source_file), size, sha256));
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_add_file_from_w(uc_staging* staging, const char* entry,
                                     const wchar_t* source_file, uint64_t size,
                                     const char* sha256) try {
  if (staging == nullptr) return invalidArgument("staging");
  if (uc_error* error = textError(entry, "entry")) return error;
  // In this form too the entry and the digest are UTF-8; the path of the source file is the one
  // wide argument.
  if (uc_error* error = wideTextError(source_file, "source_file")) return error;
  if (uc_error* error = textError(sha256, "sha256")) return error;
  return toC(stageFileFrom(own(staging), entry, source_file, size, sha256));
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_commit(uc_staging* staging, const uc_commit_options* options) try {
  if (staging == nullptr) return invalidArgument("staging");
  if (uc_error* error = structError(options, "options", true)) return error;
  // Starts with the library's defaults, which stay for NULL options and for the fields that an
  // older caller's struct lacks.
  UcCommitOptions commit;
  if (options != nullptr) {
    using O = uc_commit_options;
    // structError has made sure of blocking_files, but its count may lie beyond the caller's
    // struct. Such a struct is treated as having no list, since its length is unknown.
    const bool has_list = holds(*options, &O::blocking_file_count);
    // Nothing committed; the staging stays the caller's, as after any failed commit.
    if (uc_error* error = has_list ? listError(options->blocking_files,
                                               options->blocking_file_count, "blocking_files")
                                   : nullptr) {
      return error;
    }
    if (has_list)
      commit.blocking_files = listOf(options->blocking_files, options->blocking_file_count);
    // C has an integer here: 0 is false and other values are true.
    if (holds(*options, &O::keep_backup)) commit.keep_backup = options->keep_backup != 0;
  }
  // The qualified name is needed because the local variable `commit` hides the function.
  return toC(update_client::commit(own(staging), commit));
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_commit_and_clear(uc_staging** staging, const uc_commit_options* options) try {
  // The outer pointer is tested before it is followed; a staging already cleared to NULL is
  // refused in the same way.
  if (staging == nullptr || *staging == nullptr) return invalidArgument("staging");
  uc_error* error = uc_commit(*staging, options);
  // Only a successful commit uses up the staging. After a failure the handle stays, so the caller
  // can still abandon it.
  if (error == nullptr) *staging = nullptr;
  return error;
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_abandon(uc_staging* staging) try {
  if (staging == nullptr) return invalidArgument("staging");
  return toC(abandon(own(staging)));
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_start_launcher(uc_installation* installation, int32_t operation,
                                    uc_started_result* result) try {
  if (installation == nullptr) return invalidArgument("installation");
  // Tested before the cast to UcOperation. UC_OPERATION_ROLLBACK is a known value but is refused
  // here, as a rollback has its own call, uc_rollback.
  if (operation != UC_OPERATION_UPDATE && operation != UC_OPERATION_DOWNGRADE) {
    return invalidArgument("operation", "unknown");
  }
  if (uc_error* error = structError(result, "result", true)) return error;
  return toC(startAskedLauncher(own(installation), static_cast<UcOperation>(operation)), result);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_downgrade(uc_installation* installation, const char* const* blocking_files,
                               size_t blocking_file_count, uc_started_result* result) try {
  if (installation == nullptr) return invalidArgument("installation");
  if (uc_error* error = structError(result, "result", true)) return error;
  // The list is checked before listOf copies it and before the library is called, so a bad text in
  // it leaves the installation as it was. NULL with a count of 0 means that there are no such
  // files.
  if (uc_error* error = listError(blocking_files, blocking_file_count, "blocking_files")) {
    return error;
  }
  return toC(downgrade(own(installation), listOf(blocking_files, blocking_file_count)), result);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_rollback(uc_installation* installation, const char* const* blocking_files,
                              size_t blocking_file_count, uc_started_result* result) try {
  if (installation == nullptr) return invalidArgument("installation");
  if (uc_error* error = structError(result, "result", true)) return error;
  // The same order as in uc_downgrade: listOf below relies on this check.
  if (uc_error* error = listError(blocking_files, blocking_file_count, "blocking_files")) {
    return error;
  }
  return toC(rollBack(own(installation), listOf(blocking_files, blocking_file_count)), result);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_check_store(uc_installation* installation, const char* store_folder,
                                 const uc_store_options* options, uc_store_check* result) try {
  // The result is required here, since it is the only place where the answer of a check is given.
  return onStore(&checkStore, installation, store_folder, "store_folder", options, result, false);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_check_store_w(uc_installation* installation, const wchar_t* store_folder,
                                   const uc_store_options* options, uc_store_check* result) try {
  return onStore(&checkStore, installation, store_folder, "store_folder", options, result, false);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_stage_from_store(uc_installation* installation, const char* store_folder,
                                      const uc_store_options* options, uc_store_check* result) try {
  // The result is optional: staging has an effect of its own, and a caller may want only the
  // error.
  return onStore(&stageFromStore, installation, store_folder, "store_folder", options, result,
                 true);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_stage_from_store_w(uc_installation* installation, const wchar_t* store_folder,
                                        const uc_store_options* options,
                                        uc_store_check* result) try {
  return onStore(&stageFromStore, installation, store_folder, "store_folder", options, result,
                 true);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_fetch_from_store(uc_installation* installation, const char* store,
                                      const uc_store_options* options, uc_store_check* result) try {
  // Refusals name this argument "store" and not "store_folder", following the parameter's name in
  // this function.
  return onStore(&fetchFromStore, installation, store, "store", options, result, true);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_fetch_from_store_w(uc_installation* installation, const wchar_t* store,
                                        const uc_store_options* options,
                                        uc_store_check* result) try {
  return onStore(&fetchFromStore, installation, store, "store", options, result, true);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_update_from_store(uc_installation* installation, const char* store,
                                       const char* product, const char* channel,
                                       const char* const* root_keys, size_t root_key_count,
                                       uint64_t own_release, const uc_fetch_options* fetch,
                                       int32_t* must_exit) try {
  return updateFromStore(installation, store, product, channel, root_keys, root_key_count,
                         own_release, fetch, must_exit);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_update_from_store_w(uc_installation* installation, const wchar_t* store,
                                         const char* product, const char* channel,
                                         const char* const* root_keys, size_t root_key_count,
                                         uint64_t own_release, const uc_fetch_options* fetch,
                                         int32_t* must_exit) try {
  // Only the store is UTF-16 in this form; the product, the channel and the keys are UTF-8 in
  // both.
  return updateFromStore(installation, store, product, channel, root_keys, root_key_count,
                         own_release, fetch, must_exit);
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

// Frees the two texts and sets them to NULL, so a second clear does no harm. The numbers stay
// readable.
void UC_CALL uc_store_check_clear(uc_store_check* result) {
  if (!usable(result)) return;
  freeText(*result, &uc_store_check::version);
  freeText(*result, &uc_store_check::notes);
}

uc_error* UC_CALL uc_sha256(const void* data, size_t size, char sha256[65]) try {
  // NULL with a size of 0 is accepted and gives the digest of empty data.
  if (data == nullptr && size > 0) return invalidArgument("data");
  if (sha256 == nullptr) return invalidArgument("sha256");
  copySha256(sha256Of(data, size), sha256);
  return nullptr;
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_sha256_of_file(const char* file, char sha256[65]) try {
  if (uc_error* error = textError(file, "file")) return error;
  // Tested before the file is read. When an argument is refused the buffer is not written; when
  // the file cannot be read it is set to "".
  if (sha256 == nullptr) return invalidArgument("sha256");
  return toC(sha256OfFile(toWide(file), sha256));
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

uc_error* UC_CALL uc_sha256_of_file_w(const wchar_t* file, char sha256[65]) try {
  if (uc_error* error = wideTextError(file, "file")) return error;
  if (sha256 == nullptr) return invalidArgument("sha256");
  // The path goes to hashFile as the caller gave it; the digest comes back in plain characters, as
  // in the UTF-8 form.
  return toC(sha256OfFile(file, sha256));
} catch (const std::bad_alloc&) {
  return outOfMemoryError();
}

}  // extern "C"
