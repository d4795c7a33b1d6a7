/* The update client's C interface: the same calls as update_client.h, for C and for every language
 * that calls a C DLL (C#, Rust, Go, Delphi, Python, ...). Link update_client.dll through its
 * import library (or load it with LoadLibrary), or link the static library.
 *
 * Conventions, the same for every call:
 * - Every path and text is UTF-8, passed as a NUL-terminated const char*; text that is not valid
 *   UTF-8 is refused (UC_INVALID_ARGUMENT), never replaced. The calls whose name ends in _w take
 *   their paths on disk (folders, source files) in UTF-16 instead, as wchar_t, and refuse an
 *   unpaired surrogate the same way; entries stay UTF-8, as the update's manifest gives them.
 * - A call that can fail returns a uc_error*: NULL on success, otherwise an error that the caller
 *   owns and frees with uc_error_free. uc_error_code and uc_error_text say what went wrong.
 *   The calls that cannot fail (uc_abi_version, uc_close, the clear functions and the error's
 *   own accessors, which take a NULL error as success) return no error.
 * - A result struct begins with struct_size, which the caller sets to sizeof the struct it was
 *   compiled with (the struct's _INIT macro does, and gives every field its default); the
 *   library writes only the fields that fit in it, and refuses a struct_size that does not hold
 *   the first field after it. Fields are only ever added at the end, and no field changes
 *   meaning, so that a caller built against an older header works with a newer DLL. Strings in
 *   a result are the library's: the result's clear function frees them.
 * - uc_abi_version() is UC_ABI_VERSION of the DLL: it only grows. A caller may refuse a DLL whose
 *   version is lower than the one it was built with.
 *
 * What each call does, and the order an application calls them in, is in update_client.h, whose
 * functions these call: uc_open is ucOpen, uc_at_start is ucAtStart, and so on. */
#ifndef UPDATE_CLIENT_C_H
#define UPDATE_CLIENT_C_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The DLL's functions are called through its import library; with UPDATE_CLIENT_DLL defined
 * (the CMake target update_client::update_client_dll defines it) they are declared as imported,
 * which saves a jump per call. */
#if defined(_WIN32) && defined(UPDATE_CLIENT_DLL)
#define UC_API __declspec(dllimport)
#else
#define UC_API
#endif
#ifdef _WIN32
#define UC_CALL __cdecl
#else
#define UC_CALL
#endif

#define UC_ABI_VERSION 3

UC_API uint32_t UC_CALL uc_abi_version(void);

/* ---- Errors ------------------------------------------------------------------------------- */

/* The values of uc_error_code. */
#define UC_OK 0
#define UC_LAUNCHER_RUNNING 1  /* a launcher holds the installation's lock */
#define UC_UPDATE_PENDING 2    /* an update waits for the launcher to finish it */
#define UC_UPDATE_UNFINISHED 3 /* a failed run left an update: uc_retry first (uc_downgrade) */
#define UC_STAGING_BUSY 4      /* another process is staging in this installation */
#define UC_UNSAFE_ENTRY 5      /* the launcher would refuse this entry */
#define UC_REPEATED_ENTRY 6    /* an entry that names the same destination as an earlier one */
#define UC_SIZE_MISMATCH 7     /* the file read back has another size than expected */
#define UC_SHA256_MISMATCH 8   /* the file read back has another SHA-256 than expected */
#define UC_BAD_SHA256 9        /* the expected SHA-256 is not 64 hexadecimal digits */
#define UC_NO_BACKUP 10        /* a downgrade without a complete backup */
#define UC_NOTHING_TO_RETRY 11 /* uc_retry with no update left to finish */
#define UC_LAUNCHER_MISSING 12 /* neither launcher.exe nor launcher.exe.old is there */
#define UC_SYSTEM 13           /* a call to the system failed: operation, path, system error */
/* The C interface's own check: a NULL where a handle, text or result is needed, text that is not
 * UTF-8 (or UTF-16), an empty folder, a struct_size that does not hold the struct's first field,
 * an unknown operation. uc_error_path names the argument ("folder", "entry", "options", ...),
 * uc_error_found says what is wrong with it. */
#define UC_INVALID_ARGUMENT 14
#define UC_NO_ROLLBACK 15 /* uc_rollback without a failed update whose own backup is kept */
/* The launcher was started twice by the library for this update and made no progress: the
 * update counts as failed, and only uc_retry starts the launcher again. */
#define UC_LAUNCHER_CANNOT_RUN 16
#define UC_LAUNCHER_STUCK 17 /* a launcher has held the lock longer than a run takes */
/* A folder (or file) named backup that holds no files list is the installation's own:
 * uc_begin refuses before it changes anything; uc_error_path names it. */
#define UC_FOREIGN_BACKUP_FOLDER 18
/* The installation folder is not there, or is not a folder (uc_open and its forms):
 * uc_error_path is the folder, uc_error_found "not there" or "not a folder". */
#define UC_NOT_A_FOLDER 19
/* A blocking file that the launcher's check would fail on, refused at the commit (and by
 * uc_downgrade and uc_rollback) before anything is written: uc_error_path is the file,
 * uc_error_found "not a safe entry", "the launcher's own file", "missing" or "a folder". */
#define UC_BLOCKING_FILE_REFUSED 20

typedef struct uc_error uc_error;

UC_API void UC_CALL uc_error_free(uc_error* error);
UC_API int32_t UC_CALL uc_error_code(const uc_error* error);
/* The whole sentence for a log or a message box ("sha256 mismatch in lib/core.dll: expected
 * 12ab..., found 34cd..."). Owned by the error. */
UC_API const char* UC_CALL uc_error_text(const uc_error* error);
/* Its parts, owned by the error ("" when the error has none): the operation ("write",
 * "rename", "CreateProcess") of UC_SYSTEM, the entry or file concerned, and the expected and
 * found size or SHA-256 of a mismatch. */
UC_API const char* UC_CALL uc_error_operation(const uc_error* error);
UC_API const char* UC_CALL uc_error_path(const uc_error* error);
UC_API const char* UC_CALL uc_error_expected(const uc_error* error);
UC_API const char* UC_CALL uc_error_found(const uc_error* error);
/* The Windows error number, 0 when none. */
UC_API uint32_t UC_CALL uc_error_system_error(const uc_error* error);

/* ---- The installation --------------------------------------------------------------------- */

typedef struct uc_installation uc_installation;
typedef struct uc_staging uc_staging;

/* Opens the installation at `folder` (absolute, or relative to the current folder), which must
 * be there as a folder. On success *installation is the caller's, freed by uc_close; on an error
 * it is NULL. Codes: UC_INVALID_ARGUMENT (a NULL, "", text that is not UTF-8), UC_NOT_A_FOLDER,
 * UC_SYSTEM (out of memory). Nothing is read or written: uc_at_start comes next. */
UC_API uc_error* UC_CALL uc_open(const char* folder, uc_installation** installation);
/* uc_open with the folder in UTF-16, kept as given (not converted back from UTF-8). The same
 * ownership and codes; an unpaired surrogate is UC_INVALID_ARGUMENT. */
UC_API uc_error* UC_CALL uc_open_w(const wchar_t* folder, uc_installation** installation);
/* uc_open of the folder that holds the running program's executable (GetModuleFileNameW), taken
 * as the system gives it: the usual call of an application that ships beside launcher.exe.
 * Codes: UC_INVALID_ARGUMENT (NULL installation), UC_NOT_A_FOLDER, UC_SYSTEM (the system gave
 * no name, or out of memory). */
UC_API uc_error* UC_CALL uc_open_own_folder(uc_installation** installation);
/* Frees the handle. A staging begun in it keeps the installation until uc_abandon or a commit
 * that succeeds ends that staging, so the order of the two does not matter. NULL: nothing. */
UC_API void UC_CALL uc_close(uc_installation* installation);

/* ---- At the application's start ----------------------------------------------------------- */

/* Operations. */
#define UC_OPERATION_NONE 0
#define UC_OPERATION_UPDATE 1
#define UC_OPERATION_DOWNGRADE 2
#define UC_OPERATION_ROLLBACK 3 /* the rollback of a failed update (launcher.exe -downgrade) */

/* Kinds of the last run. */
#define UC_RUN_NONE 0        /* launcher.log is missing or empty: no run at all */
#define UC_RUN_FINISHED 1    /* the last line is "Brox Manager has been launched" */
#define UC_RUN_FAILED 2      /* the last line is one of the launcher's ending lines */
#define UC_RUN_INTERRUPTED 3 /* the launcher was ended in the middle of its run */

/* What uc_at_start tells; UcAtStart and its UcLastRun, field by field. */
typedef struct uc_at_start_result {
  size_t struct_size; /* set by the caller: sizeof(uc_at_start_result) */
  int32_t must_exit;  /* exit now, without touching the installation's files */
  int32_t launcher_running;
  int32_t started;               /* UC_OPERATION_*: what the launcher was started to finish */
  int32_t may_not_outlive;       /* the launcher could not break away from the application's job */
  int32_t last_run_kind;         /* UC_RUN_* */
  char* last_run_line;           /* the last line's message, without its time; NULL when none */
  char* last_run_time;           /* "YYYY/MM/DD hh:mm:ss"; NULL when none */
  int32_t last_run_first_report; /* true at the first uc_at_start that sees this run only */
  int32_t retry_possible;        /* UC_OPERATION_*: what uc_retry would start */
  int32_t rollback_possible;     /* uc_rollback can undo the failed update */
  int32_t last_run_operation;    /* UC_OPERATION_*: what the last run did, when known */
} uc_at_start_result;
/* A uc_at_start_result of the caller's size with every field at its default:
 * uc_at_start_result start = UC_AT_START_RESULT_INIT; (each macro here names every field, in
 * order, and grows with its struct). */
#define UC_AT_START_RESULT_INIT \
  { sizeof(uc_at_start_result), 0, 0, 0, 0, 0, NULL, NULL, 0, 0, 0, 0 }

/* Fills `result` also when it returns an error, as ucAtStart does. */
UC_API uc_error* UC_CALL uc_at_start(uc_installation* installation, uc_at_start_result* result);
/* Frees the strings that a uc_at_start put in `result`. */
UC_API void UC_CALL uc_at_start_clear(uc_at_start_result* result);

/* What started the launcher, and how: UcStarted. */
typedef struct uc_started_result {
  size_t struct_size; /* set by the caller: sizeof(uc_started_result) */
  char* launcher;     /* the program started; NULL when none was */
  int32_t may_not_outlive;
} uc_started_result;
#define UC_STARTED_RESULT_INIT \
  { sizeof(uc_started_result), NULL, 0 }

UC_API void UC_CALL uc_started_clear(uc_started_result* result);

/* `result` may be NULL for a caller that needs only the error. */
UC_API uc_error* UC_CALL uc_retry(uc_installation* installation, uc_started_result* result);
/* After a failed update (rollback_possible), when the user asks: starts the launcher's rollback,
 * which gives back the installation as it was before the update. Then exit within three seconds. */
UC_API uc_error* UC_CALL uc_rollback(uc_installation* installation,
                                     const char* const* blocking_files, size_t blocking_file_count,
                                     uc_started_result* result);

/* ---- Staging an update -------------------------------------------------------------------- */

UC_API uc_error* UC_CALL uc_begin(uc_installation* installation, uc_staging** staging);
/* What uc_begin_replacing removed before it began: UcReplaced. */
typedef struct uc_replaced {
  size_t struct_size;    /* set by the caller: sizeof(uc_replaced) */
  int32_t failed_update; /* a committed update whose run failed, which the new staging replaces */
} uc_replaced;
#define UC_REPLACED_INIT \
  { sizeof(uc_replaced), 0 }
/* uc_begin, saying in `replaced` (which may be NULL) what it removed. */
UC_API uc_error* UC_CALL uc_begin_replacing(uc_installation* installation, uc_staging** staging,
                                            uc_replaced* replaced);
UC_API uc_error* UC_CALL uc_add_file(uc_staging* staging, const char* entry, const void* data,
                                     size_t data_size, const char* sha256);
UC_API uc_error* UC_CALL uc_add_file_from(uc_staging* staging, const char* entry,
                                          const char* source_file, uint64_t size,
                                          const char* sha256);
/* uc_add_file_from with the source file in UTF-16 (the entry stays UTF-8): the same codes, and
 * UC_INVALID_ARGUMENT for an unpaired surrogate. The source stays the caller's. */
UC_API uc_error* UC_CALL uc_add_file_from_w(uc_staging* staging, const char* entry,
                                            const wchar_t* source_file, uint64_t size,
                                            const char* sha256);

/* UcCommitOptions. NULL options: no blocking files, and the backup kept. */
typedef struct uc_commit_options {
  size_t struct_size;                /* set by the caller: sizeof(uc_commit_options) */
  const char* const* blocking_files; /* blocking_file_count entries */
  size_t blocking_file_count;
  int32_t keep_backup; /* a caller whose struct ends before it keeps the backup */
} uc_commit_options;
/* No blocking files, and the backup kept: the defaults of NULL options. */
#define UC_COMMIT_OPTIONS_INIT \
  { sizeof(uc_commit_options), NULL, 0, 1 }

/* Commits and frees the staging. Each blocking file must be a safe entry, not launcher.exe, and
 * there now as a file (UC_BLOCKING_FILE_REFUSED otherwise). On an error nothing is committed and
 * the staging stays valid: call uc_abandon (or uc_commit again). */
UC_API uc_error* UC_CALL uc_commit(uc_staging* staging, const uc_commit_options* options);
/* uc_commit of *staging that sets *staging to NULL when it succeeds, so that no freed staging is
 * left in the caller's hands; on an error *staging stays the caller's, as after uc_commit. The
 * codes of uc_commit, and UC_INVALID_ARGUMENT when staging or *staging is NULL. */
UC_API uc_error* UC_CALL uc_commit_and_clear(uc_staging** staging,
                                             const uc_commit_options* options);
/* Removes what the staging wrote and frees it. */
UC_API uc_error* UC_CALL uc_abandon(uc_staging* staging);

/* ---- Starting the launcher ---------------------------------------------------------------- */

UC_API uc_error* UC_CALL uc_start_launcher(uc_installation* installation, int32_t operation,
                                           uc_started_result* result);
/* Puts back the backup that the last completed update kept. Refused with UC_UPDATE_PENDING once
 * a staging is committed, and with UC_UPDATE_UNFINISHED after a failed run: it removes no
 * committed staging (uc_retry, or uc_begin_replacing to replace it). */
UC_API uc_error* UC_CALL uc_downgrade(uc_installation* installation,
                                      const char* const* blocking_files, size_t blocking_file_count,
                                      uc_started_result* result);

/* ---- SHA-256 ------------------------------------------------------------------------------ */

/* 64 lowercase hexadecimal digits and a NUL in `sha256`; "" when the system offers no SHA-256,
 * as ucSha256 gives. */
UC_API uc_error* UC_CALL uc_sha256(const void* data, size_t size, char sha256[65]);
UC_API uc_error* UC_CALL uc_sha256_of_file(const char* file, char sha256[65]);
/* uc_sha256_of_file with the file in UTF-16: the same codes, and UC_INVALID_ARGUMENT for an
 * unpaired surrogate. */
UC_API uc_error* UC_CALL uc_sha256_of_file_w(const wchar_t* file, char sha256[65]);

#ifdef __cplusplus
}
#endif

#endif /* UPDATE_CLIENT_C_H */
