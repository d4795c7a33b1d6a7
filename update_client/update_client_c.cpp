// The C interface: each function checks its C arguments, calls its C++ function in
// update_client.h and turns the result into C values. No decision of the library is taken here.
//
// A call added to update_client.h gets its C function in three places: its declaration in
// update_client_c.h, a function here that converts and calls it, and its name in
// update_client.def (a test compares the three).
#include "update_client_c.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "update_client.h"

struct uc_error {
  int32_t code;  // UC_*: UcCode's value, or the C interface's own UC_INVALID_ARGUMENT
  UcError error;
  std::string text;  // ucErrorText, formed once
};

namespace {

// The C handles are the C++ ones under their C names: who frees them, and when, is the C++
// function's rule.
UcInstallation* cxx(uc_installation* installation) {
  return reinterpret_cast<UcInstallation*>(installation);
}
UcStaging* cxx(uc_staging* staging) { return reinterpret_cast<UcStaging*>(staging); }

// The C values are UcCode's, UcOperation's and UcRunKind's: a value never changes its meaning.
static_assert(UC_OK == static_cast<int>(UcCode::ok));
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
static_assert(UC_NO_ROLLBACK == static_cast<int>(UcCode::no_rollback));
static_assert(UC_LAUNCHER_CANNOT_RUN == static_cast<int>(UcCode::launcher_cannot_run));
static_assert(UC_LAUNCHER_STUCK == static_cast<int>(UcCode::launcher_stuck));
static_assert(UC_FOREIGN_BACKUP_FOLDER == static_cast<int>(UcCode::foreign_backup_folder));
static_assert(UC_OPERATION_NONE == static_cast<int>(UcOperation::none));
static_assert(UC_OPERATION_UPDATE == static_cast<int>(UcOperation::update));
static_assert(UC_OPERATION_DOWNGRADE == static_cast<int>(UcOperation::downgrade));
static_assert(UC_OPERATION_ROLLBACK == static_cast<int>(UcOperation::rollback));
static_assert(UC_RUN_NONE == static_cast<int>(UcRunKind::none));
static_assert(UC_RUN_FINISHED == static_cast<int>(UcRunKind::finished));
static_assert(UC_RUN_FAILED == static_cast<int>(UcRunKind::failed));
static_assert(UC_RUN_INTERRUPTED == static_cast<int>(UcRunKind::interrupted));

constexpr std::uint32_t kOutOfMemory = 14;  // ERROR_OUTOFMEMORY

// Given when an error cannot be allocated: never freed.
uc_error out_of_memory{UC_SYSTEM, {UcCode::system, "allocate", "", "", "", kOutOfMemory}, {}};

uc_error* allocated(int32_t code, const UcError& error, std::string text) {
  auto* copy = new (std::nothrow) uc_error{code, error, {}};
  if (copy == nullptr) return &out_of_memory;
  copy->text = std::move(text);
  return copy;
}

// The error of a C++ call: none when it succeeded.
uc_error* toC(const UcError& error) {
  if (error.ok()) return nullptr;
  return allocated(static_cast<int32_t>(error.code), error, ucErrorText(error));
}

// A NULL where a handle or a text is needed, or a result struct too small for any field.
uc_error* invalidArgument(const char* name) {
  UcError error;
  error.path = name;
  return allocated(UC_INVALID_ARGUMENT, error, std::string("invalid argument: ") + name);
}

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
  const auto* base = reinterpret_cast<const char*>(&result);
  const auto* end = reinterpret_cast<const char*>(&(result.*field)) + sizeof(Field);
  return static_cast<std::size_t>(end - base) <= result.struct_size;
}

template <typename Result, typename Field, typename Value>
void set(Result& result, Field Result::*field, const Value& value) {
  if (holds(result, field)) result.*field = static_cast<Field>(value);
}

// A copy of `text` for a result, freed by the result's clear function.
char* copyOf(const std::string& text) {
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

template <typename Result>
void setText(Result& result, char* Result::*field, const std::string& text) {
  if (holds(result, field)) result.*field = copyOf(text);
}

template <typename Result>
void freeText(Result& result, char* Result::*field) {
  if (!holds(result, field)) return;
  std::free(result.*field);
  result.*field = nullptr;
}

// A result struct that holds at least its size; NULL or a smaller size is refused.
template <typename Result>
bool usable(const Result* result) {
  return result != nullptr && result->struct_size > sizeof(result->struct_size);
}

std::vector<std::string> listOf(const char* const* texts, std::size_t count) {
  std::vector<std::string> list;
  for (std::size_t i = 0; i < count; ++i) list.emplace_back(texts[i]);
  return list;
}

// Whether the `count` texts are there to be read.
bool readable(const char* const* texts, std::size_t count) {
  if (count == 0) return true;
  if (texts == nullptr) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (texts[i] == nullptr) return false;
  }
  return true;
}

uc_error* toC(const UcStarted& started, uc_started_result* result) {
  if (result != nullptr) {
    result->launcher = nullptr;
    if (!started.launcher.empty()) setText(*result, &uc_started_result::launcher, started.launcher);
    set(*result, &uc_started_result::may_not_outlive, started.may_not_outlive);
  }
  return toC(started.error);
}

void copySha256(const std::string& sha256, char* out) {
  std::memcpy(out, sha256.c_str(), sha256.size() < 64 ? sha256.size() + 1 : 65);
  out[64] = '\0';
}

}  // namespace

extern "C" {

uint32_t UC_CALL uc_abi_version(void) { return UC_ABI_VERSION; }

void UC_CALL uc_error_free(uc_error* error) {
  if (error != &out_of_memory) delete error;
}

int32_t UC_CALL uc_error_code(const uc_error* error) {
  return error == nullptr ? UC_OK : error->code;
}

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

uc_error* UC_CALL uc_open(const char* folder, uc_installation** installation) {
  if (folder == nullptr || installation == nullptr) return invalidArgument("folder");
  *installation = reinterpret_cast<uc_installation*>(ucOpen(folder));
  return *installation == nullptr ? outOfMemory(folder) : nullptr;
}

void UC_CALL uc_close(uc_installation* installation) {
  if (installation != nullptr) ucClose(cxx(installation));
}

uc_error* UC_CALL uc_at_start(uc_installation* installation, uc_at_start_result* result) {
  if (installation == nullptr) return invalidArgument("installation");
  if (!usable(result)) return invalidArgument("result");
  const UcAtStart start = ucAtStart(cxx(installation));
  using R = uc_at_start_result;
  set(*result, &R::must_exit, start.must_exit);
  set(*result, &R::launcher_running, start.launcher_running);
  set(*result, &R::started, start.started);
  set(*result, &R::may_not_outlive, start.may_not_outlive);
  set(*result, &R::last_run_kind, start.last_run.kind);
  set(*result, &R::last_run_line, nullptr);
  set(*result, &R::last_run_time, nullptr);
  if (start.last_run.kind != UcRunKind::none) {
    setText(*result, &R::last_run_line, start.last_run.line);
    setText(*result, &R::last_run_time, start.last_run.time);
  }
  set(*result, &R::last_run_first_report, start.last_run.first_report);
  set(*result, &R::retry_possible, start.retry_possible);
  set(*result, &R::rollback_possible, start.rollback_possible);
  set(*result, &R::last_run_operation, start.last_run.operation);
  return toC(start.error);
}

void UC_CALL uc_at_start_clear(uc_at_start_result* result) {
  if (!usable(result)) return;
  freeText(*result, &uc_at_start_result::last_run_line);
  freeText(*result, &uc_at_start_result::last_run_time);
}

void UC_CALL uc_started_clear(uc_started_result* result) {
  if (usable(result)) freeText(*result, &uc_started_result::launcher);
}

uc_error* UC_CALL uc_retry(uc_installation* installation, uc_started_result* result) {
  if (installation == nullptr) return invalidArgument("installation");
  if (result != nullptr && !usable(result)) return invalidArgument("result");
  return toC(ucRetry(cxx(installation)), result);
}

uc_error* UC_CALL uc_begin(uc_installation* installation, uc_staging** staging) {
  return uc_begin_replacing(installation, staging, nullptr);
}

uc_error* UC_CALL uc_begin_replacing(uc_installation* installation, uc_staging** staging,
                                     uc_replaced* replaced) {
  if (installation == nullptr || staging == nullptr) return invalidArgument("installation");
  if (replaced != nullptr && !usable(replaced)) return invalidArgument("replaced");
  UcStaging* begun = nullptr;
  UcReplaced removed;
  uc_error* error = toC(ucBegin(cxx(installation), &begun, &removed));
  *staging = reinterpret_cast<uc_staging*>(begun);
  if (replaced != nullptr) set(*replaced, &uc_replaced::failed_update, removed.failed_update);
  return error;
}

uc_error* UC_CALL uc_add_file(uc_staging* staging, const char* entry, const void* data,
                              size_t data_size, const char* sha256) {
  if (staging == nullptr) return invalidArgument("staging");
  if (entry == nullptr || sha256 == nullptr || (data == nullptr && data_size > 0)) {
    return invalidArgument("entry");
  }
  return toC(ucAddFile(cxx(staging), entry, data, data_size, sha256));
}

uc_error* UC_CALL uc_add_file_from(uc_staging* staging, const char* entry, const char* source_file,
                                   uint64_t size, const char* sha256) {
  if (staging == nullptr) return invalidArgument("staging");
  if (entry == nullptr || source_file == nullptr || sha256 == nullptr) {
    return invalidArgument("entry");
  }
  return toC(ucAddFileFrom(cxx(staging), entry, source_file, size, sha256));
}

uc_error* UC_CALL uc_commit(uc_staging* staging, const uc_commit_options* options) {
  if (staging == nullptr) return invalidArgument("staging");
  UcCommitOptions commit;
  if (options != nullptr) {
    using O = uc_commit_options;
    const bool has_list =
        holds(*options, &O::blocking_files) && holds(*options, &O::blocking_file_count);
    if (has_list && !readable(options->blocking_files, options->blocking_file_count)) {
      // Nothing committed; the staging stays the caller's, as after any failed commit.
      return invalidArgument("blocking_files");
    }
    if (has_list)
      commit.blocking_files = listOf(options->blocking_files, options->blocking_file_count);
    if (holds(*options, &O::keep_backup)) commit.keep_backup = options->keep_backup != 0;
  }
  return toC(ucCommit(cxx(staging), commit));
}

uc_error* UC_CALL uc_abandon(uc_staging* staging) {
  if (staging == nullptr) return invalidArgument("staging");
  return toC(ucAbandon(cxx(staging)));
}

uc_error* UC_CALL uc_start_launcher(uc_installation* installation, int32_t operation,
                                    uc_started_result* result) {
  if (installation == nullptr) return invalidArgument("installation");
  if (operation != UC_OPERATION_UPDATE && operation != UC_OPERATION_DOWNGRADE) {
    return invalidArgument("operation");
  }
  if (result != nullptr && !usable(result)) return invalidArgument("result");
  return toC(ucStartLauncher(cxx(installation), static_cast<UcOperation>(operation)), result);
}

uc_error* UC_CALL uc_downgrade(uc_installation* installation, const char* const* blocking_files,
                               size_t blocking_file_count, uc_started_result* result) {
  if (installation == nullptr) return invalidArgument("installation");
  if (!readable(blocking_files, blocking_file_count)) return invalidArgument("blocking_files");
  if (result != nullptr && !usable(result)) return invalidArgument("result");
  return toC(ucDowngrade(cxx(installation), listOf(blocking_files, blocking_file_count)), result);
}

uc_error* UC_CALL uc_rollback(uc_installation* installation, const char* const* blocking_files,
                              size_t blocking_file_count, uc_started_result* result) {
  if (installation == nullptr) return invalidArgument("installation");
  if (!readable(blocking_files, blocking_file_count)) return invalidArgument("blocking_files");
  if (result != nullptr && !usable(result)) return invalidArgument("result");
  return toC(ucRollback(cxx(installation), listOf(blocking_files, blocking_file_count)), result);
}

uc_error* UC_CALL uc_sha256(const void* data, size_t size, char sha256[65]) {
  if (sha256 == nullptr || (data == nullptr && size > 0)) return invalidArgument("sha256");
  copySha256(ucSha256(data, size), sha256);
  return nullptr;
}

uc_error* UC_CALL uc_sha256_of_file(const char* file, char sha256[65]) {
  if (file == nullptr || sha256 == nullptr) return invalidArgument("file");
  std::string digest;
  const UcError error = ucSha256OfFile(file, &digest);
  copySha256(error.ok() ? digest : std::string(), sha256);
  return toC(error);
}

}  // extern "C"
