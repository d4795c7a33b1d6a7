/* The update client's C interface: the whole contract of the library, for C and for every
 * language that calls a C DLL (C#, Rust, Go, Delphi, Python, ...). update_client.h is an inline
 * C++ layer over these functions. Link update_client.dll through its import library (or load it
 * with LoadLibrary), or link the static library.
 *
 * What it does: the application's half of the hand-over to launcher.exe, which replaces the
 * application's files while the application is not running. The application stages an update
 * (each new file written, flushed, read back and checked against its size and SHA-256) so that a
 * crash at any moment leaves either no staging or a complete one, commits it, starts the launcher
 * and exits; at its next start the library tells it what the launcher did, and finishes by itself
 * what an ended run left.
 *
 * The order of calls:
 * 1. At the application's start, before it opens any file of its installation: uc_open (or
 *    uc_open_own_folder, uc_open_w), then uc_at_start. When must_exit is set, exit at once: a
 *    launcher is at work. Otherwise show the error, if there is one; show the last run once (when
 *    last_run_first_report is set: "Updated", or "The update failed: " and last_run_line); offer
 *    uc_retry when retry_possible names an operation, uc_rollback when rollback_possible is set.
 * 2. To install an update: uc_begin, uc_add_file or uc_add_file_from for each file, uc_commit
 *    (uc_abandon after any failure), uc_start_launcher(UC_OPERATION_UPDATE), and then EXIT WITHIN
 *    THREE SECONDS. The launcher waits three seconds, then needs every file of the application
 *    that the commit named as a blocking file closed: a file still open ends its run. The same
 *    after uc_retry, uc_rollback and uc_downgrade, and after a uc_at_start that says must_exit.
 * 3. uc_close when the handle is no longer needed (the process's end frees everything too).
 *
 * Conventions, the same for every call:
 * - Every path and text is UTF-8, passed as a NUL-terminated const char*; text that is not valid
 *   UTF-8 is refused (UC_INVALID_ARGUMENT), never replaced. The calls whose name ends in _w take
 *   their paths on disk (folders, source files) in UTF-16 instead, as wchar_t, used as given, and
 *   refuse an unpaired surrogate the same way; entries stay UTF-8, as the update's manifest gives
 *   them. An entry is relative to the installation folder, with "/" or "\" between folders.
 * - A call that can fail returns a uc_error*: NULL on success, otherwise an error that the caller
 *   owns and frees with uc_error_free. uc_error_code and uc_error_text say what went wrong.
 *   The calls that cannot fail (uc_abi_version, uc_close, the clear functions and the error's
 *   own accessors, which take a NULL error as success) return no error. Every argument is checked
 *   before anything is read or written: a refused argument (UC_INVALID_ARGUMENT) changes nothing.
 *   No call lets an exception out: one that runs out of memory returns UC_SYSTEM with the operation
 *   "allocate", and the installation is left as a crash at that point would leave it.
 * - A result struct begins with struct_size, which the caller sets to sizeof the struct it was
 *   compiled with (the struct's _INIT macro does, and gives every field its default); the
 *   library writes only the fields that fit in it, and refuses a struct_size that does not hold
 *   the first field after it. Fields are only ever added at the end, and no field changes
 *   meaning, so that a caller built against an older header works with a newer DLL. Strings in
 *   a result are the library's: the result's clear function frees them.
 * - uc_abi_version() is UC_ABI_VERSION of the DLL: it only grows. A caller may refuse a DLL whose
 *   version is lower than the one it was built with.
 * - The library's own file operations wait out a passing hold (a scanner, an indexer or a sync
 *   client that opens a file for a moment): up to 10 seconds an operation and 60 seconds in all
 *   for the process, whichever of its threads waits. Only the probe of the launcher's lock does
 *   not wait. No call waits for anything else, except uc_at_start (below) and the calls on a
 *   store at a URL, which wait for the network within their uc_fetch_options (timeouts, the
 *   minimum rate, retries and their delay) and may be cancelled from their progress callback.
 * - The names that the launcher and the library use in the installation folder are theirs alone:
 *   backup, files_to_update, launcher.log, .need_reboot, .blocking_files, launcher.exe.old and
 *   every name that begins with .launcher_ or .update_client. The application ships none of them.
 *
 * Threads:
 * - An installation handle, with the stagings begun in it, is used by one thread at a time. The
 *   application may pass them from one thread to another, but never calls two functions on them
 *   at once (uc_close and uc_abandon included).
 * - Different installation handles may be used on different threads at once, also two handles of
 *   the same folder: those are kept apart by the installation's locks as two processes are (the
 *   second staging is refused with UC_STAGING_BUSY).
 * - uc_abi_version, uc_error_make, uc_sha256, uc_sha256_of_file and uc_sha256_of_file_w may be
 *   called on any thread at any time.
 * - An error, and a result struct with its strings, belong to the caller: read and freed on any
 *   thread, by one thread at a time.
 * - uc_open with a relative folder reads the process's current folder, which all of its threads
 *   share: a program that changes it on one thread passes absolute folders on the others. */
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

#define UC_ABI_VERSION 5

/* The DLL's UC_ABI_VERSION. Any thread, any time. */
UC_API uint32_t UC_CALL uc_abi_version(void);

/* ---- Errors ------------------------------------------------------------------------------- */

/* The values of uc_error_code. */
#define UC_OK 0
#define UC_LAUNCHER_RUNNING 1 /* a launcher holds the installation's lock */
/* An update waits for the launcher to finish it: uc_at_start starts the launcher for it. */
#define UC_UPDATE_PENDING 2
/* A failed run left an update unfinished: its run record (uc_retry or uc_rollback first), or,
 * for uc_downgrade, a committed staging whose run failed (uc_retry, or uc_begin, which replaces
 * it). */
#define UC_UPDATE_UNFINISHED 3
#define UC_STAGING_BUSY 4      /* another handle or process is staging in this installation */
#define UC_UNSAFE_ENTRY 5      /* the launcher would refuse this entry: uc_error_path names it */
#define UC_REPEATED_ENTRY 6    /* an entry that names the same destination as an earlier one */
#define UC_SIZE_MISMATCH 7     /* the file read back has another size than expected */
#define UC_SHA256_MISMATCH 8   /* the file read back has another SHA-256 than expected */
#define UC_BAD_SHA256 9        /* the expected SHA-256 is not 64 hexadecimal digits */
#define UC_NO_BACKUP 10        /* a downgrade without a complete backup: uc_error_found says why */
#define UC_NOTHING_TO_RETRY 11 /* uc_retry with no update left to finish */
/* Neither launcher.exe nor launcher.exe.old is there as a whole program. */
#define UC_LAUNCHER_MISSING 12
#define UC_SYSTEM 13 /* a call to the system failed: operation, path, system error */
/* The C interface's own check: a NULL where a handle, text or result is needed, text that is not
 * UTF-8 (or UTF-16), an empty folder, a struct_size that does not hold the struct's first field,
 * an unknown operation. uc_error_path names the argument ("folder", "entry", "options", ...),
 * uc_error_found says what is wrong with it. */
#define UC_INVALID_ARGUMENT 14
#define UC_NO_ROLLBACK 15 /* uc_rollback without a failed update whose own backup is kept */
/* The launcher was started twice by the library for this update and made no progress (no file
 * moved): the update counts as failed, and only uc_retry starts the launcher again.
 * uc_error_found says what is known: the start's error, the launcher's last line, or that it left
 * no line. */
#define UC_LAUNCHER_CANNOT_RUN 16
/* A launcher has held the installation's lock for longer than a run takes (10 minutes). */
#define UC_LAUNCHER_STUCK 17
/* A folder (or file) named backup that holds no files list is the installation's own:
 * uc_begin (and uc_commit) refuse before they change anything; uc_error_path names it. */
#define UC_FOREIGN_BACKUP_FOLDER 18
/* The installation folder is not there, or is not a folder (uc_open and its forms):
 * uc_error_path is the folder, uc_error_found "not there" or "not a folder". */
#define UC_NOT_A_FOLDER 19
/* A blocking file that the launcher's check would fail on, refused at the commit (and by
 * uc_downgrade and uc_rollback) before anything is written: uc_error_path is the file,
 * uc_error_found "not a safe entry", "the launcher's own file", "missing" or "a folder". */
#define UC_BLOCKING_FILE_REFUSED 20
/* The release store's refusals (uc_check_store): uc_error_path is the store's file
 * ("channels/stable", "releases/12/manifest", "keys/3", "objects/<sha256>", or the library's
 * ".update_client.keys"), uc_error_found says why. Each leaves the installation as it was. */
/* A file whose bytes are not those that signed metadata names: a manifest or an object of
 * another SHA-256, or larger or smaller than its declared size (mix-and-match, endless data). */
#define UC_STORE_MISMATCH 21
/* A signature by a key in force that does not verify (a file changed after it was signed). */
#define UC_STORE_BAD_SIGNATURE 22
/* Signed by no key in force: an unknown key, a key that a newer key statement retired, or a key
 * statement that a root key (old, or one that it adds) has not signed. */
#define UC_STORE_KEY_NOT_IN_FORCE 23
/* Metadata for another product or another channel than the application's. */
#define UC_STORE_OTHER_PRODUCT 24
/* An older release than the installed one, or than the highest this installation has accepted
 * (rollback). */
#define UC_STORE_ROLLBACK 25
/* A channel file, manifest or key statement whose expiry has passed (freeze). */
#define UC_STORE_EXPIRED 26
/* A key statement whose number is not above the newest accepted one (replay). */
#define UC_STORE_REPLAYED_STATEMENT 27
/* A manifest's entry or blocking file that the launcher's rules refuse; refused before any
 * object is read. */
#define UC_STORE_ENTRY_REFUSED 28
/* A metadata file larger than its bound (a channel file or key statement over 64 KiB, a
 * signature file over 4 KiB, a manifest over 64 MiB). */
#define UC_STORE_TOO_LARGE 29
/* A metadata file that is not of the store's format: not its text, an unknown kind or format
 * version, a line unknown, missing, repeated or out of order, a value of the wrong form, or key
 * statements that do not follow one another. */
#define UC_STORE_MALFORMED 30
/* A transfer from a store at an http:// or https:// URL that did not succeed: uc_error_path is
 * the URL. Each leaves the installation as it was; what the download cache holds is kept for the
 * next call to resume from. */
/* The server answered another status than 200 or 206 (uc_error_found "HTTP 404"), after the
 * bounded retries for 5xx, 408 and 429. */
#define UC_FETCH_HTTP_STATUS 31
/* The connection could not be made or was cut, after the bounded retries:
 * uc_error_system_error is WinHTTP's error number. */
#define UC_FETCH_CONNECTION 32
/* No byte for the stall timeout (also the connect timeout), or a transfer slower than the
 * minimum rate: uc_error_found says which. */
#define UC_FETCH_TIMEOUT 33
/* More redirects than the bound, or a redirect from HTTPS to HTTP or to another scheme. */
#define UC_FETCH_REDIRECT 34
/* The progress callback asked to stop: the cache keeps what came, the installation is as it
 * was. */
#define UC_CANCELLED 35
/* Less free disk space than the download and its staging need: uc_error_path is the
 * installation folder, uc_error_expected the bytes needed, uc_error_found the bytes free. */
#define UC_DISK_SPACE 36

typedef struct uc_error uc_error;

/* Frees an error. NULL: nothing. The caller's, on any thread. */
UC_API void UC_CALL uc_error_free(uc_error* error);
/* An error made from its parts (NULL parts are ""), for a caller that keeps errors in a form of
 * its own and wants the library's sentence for one: uc_error_text of it. NULL for UC_OK; the
 * caller frees any other with uc_error_free. An unknown code gives "unknown error". Any thread. */
UC_API uc_error* UC_CALL uc_error_make(int32_t code, const char* operation, const char* path,
                                       const char* expected, const char* found,
                                       uint32_t system_error);
/* The code, one of UC_*; UC_OK for NULL. */
UC_API int32_t UC_CALL uc_error_code(const uc_error* error);
/* The whole sentence for a log or a message box ("sha256 mismatch in lib/core.dll: expected
 * 12ab..., found 34cd...", "rename C:\...: Access is denied."). Owned by the error. */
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

/* An installation folder, the folder that holds launcher.exe and the application, and a staging
 * in progress in it (one at a time in an installation). */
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
#define UC_OPERATION_UPDATE 1    /* launcher.exe -update: installs files_to_update */
#define UC_OPERATION_DOWNGRADE 2 /* launcher.exe -downgrade: puts the kept backup back */
#define UC_OPERATION_ROLLBACK 3  /* the rollback of a failed update (launcher.exe -downgrade) */

/* Kinds of the last run, read from the end of launcher.log. */
#define UC_RUN_NONE 0        /* launcher.log is missing or empty: no run at all */
#define UC_RUN_FINISHED 1    /* the last line is "Brox Manager has been launched" */
#define UC_RUN_FAILED 2      /* the last line is one of the launcher's ending lines (README) */
#define UC_RUN_INTERRUPTED 3 /* any other line: the launcher was ended in the middle of its run */

/* What uc_at_start tells: what the application does at its start. */
typedef struct uc_at_start_result {
  size_t struct_size; /* set by the caller: sizeof(uc_at_start_result) */
  /* Exit now, without touching the installation's files: a launcher is running, or one was just
   * started to finish an interrupted update (exit within three seconds). */
  int32_t must_exit;
  /* A launcher holds the installation's lock: with must_exit while it runs; without it when it
   * has held the lock for longer than a run takes (UC_LAUNCHER_STUCK). */
  int32_t launcher_running;
  /* UC_OPERATION_*: what the launcher was started to finish (UC_OPERATION_ROLLBACK: a rollback
   * that was under way). */
  int32_t started;
  /* The launcher could not break away from the application's job: it may end with the
   * application (a job that kills its processes when it closes, as some IDEs and shells use).
   * Exit anyway; a run ended with the job is finished at the next start. */
  int32_t may_not_outlive;
  int32_t last_run_kind; /* UC_RUN_* */
  char* last_run_line;   /* the last line's message, without its time; NULL when none */
  char* last_run_time;   /* "YYYY/MM/DD hh:mm:ss" as the launcher wrote it; NULL when none */
  /* True at the first uc_at_start that sees this run, false at every later one: say "Updated" or
   * "The update failed" once. */
  int32_t last_run_first_report;
  /* UC_OPERATION_*: an update left after a failed run, or one that the launcher could not
   * finish, which is never started by itself. Offer "Try again"; uc_retry starts it
   * (UC_OPERATION_ROLLBACK: a rollback that failed, which can only be tried again). */
  int32_t retry_possible;
  /* The failed update can be undone: its run record is marked failed and the backup kept is the
   * one made for it; uc_rollback gives back the installation as it was before the update. False
   * for an update committed with keep_backup 0, and for a failed downgrade or rollback. */
  int32_t rollback_possible;
  /* UC_OPERATION_*: what the last run did: the run record's operation while there is one, else
   * the operation with which this library last started the launcher (UC_OPERATION_ROLLBACK after
   * a rollback), when the log has grown since; UC_OPERATION_NONE when the run was not started
   * through this library. */
  int32_t last_run_operation;
} uc_at_start_result;
/* A uc_at_start_result of the caller's size with every field at its default:
 * uc_at_start_result start = UC_AT_START_RESULT_INIT; (each macro here names every field, in
 * order, and grows with its struct). */
#define UC_AT_START_RESULT_INIT \
  { sizeof(uc_at_start_result), 0, 0, 0, 0, 0, NULL, NULL, 0, 0, 0, 0 }

/* Call first thing, before the application opens any file of its installation, and act on the
 * result as its fields say. `result` is required; it is filled also when an error is returned
 * (not for UC_INVALID_ARGUMENT), and uc_at_start_clear frees its strings.
 *
 * While a launcher holds the installation's lock: must_exit (a launcher that has done its work
 * and is starting the application is waited for, up to 10 seconds). The launcher's run record
 * decides before the log: a record whose work is done (neither its source folder nor .need_reboot
 * beside it) is deleted; a record not marked failed is pending whatever the log's last line says
 * (an update, a downgrade, or a rollback under way); a record marked failed is a failed run,
 * reported with its own line. Without a record, files_to_update and .need_reboot are a pending
 * update unless a run that began after their commit ended with a failure line. A pending
 * operation: the launcher is started with it and must_exit is set, at most twice by itself while
 * nothing moves on (the loop guard, counted in .update_client.starts: a new "Moved:  ",
 * "Restored:  " or "Removed:  " line in launcher.log, or a change of the record's operation or
 * phase, moves on; a start whose launcher found the installation locked and wrote only that line
 * is not counted, once for each state); then UC_LAUNCHER_CANNOT_RUN, the run record is marked
 * failed and that failed run is the last run. Otherwise the last run is given, and remembered as
 * reported (in .update_client.reported).
 *
 * Codes, after each of which the application still starts (must_exit is not set) and shows
 * uc_error_text:
 *   UC_LAUNCHER_CANNOT_RUN  the launcher did not finish the update after the library started it
 *                           twice: say "The update could not be installed: " and the text, and
 *                           offer uc_retry (retry_possible names the operation). The last run is
 *                           that failed run, with the line that marks its record.
 *   UC_LAUNCHER_STUCK       a launcher has held the installation longer than a run takes: say
 *                           so; the application runs, but stages nothing (uc_begin refuses).
 *   UC_LAUNCHER_MISSING     an update is pending and no launcher.exe can run: the installation
 *                           needs repair (reinstall).
 *   UC_SYSTEM               the library could not read or write its files, or could not start
 *                           the launcher; nothing was started by itself.
 *   UC_INVALID_ARGUMENT     installation NULL, result NULL or too small. */
UC_API uc_error* UC_CALL uc_at_start(uc_installation* installation, uc_at_start_result* result);
/* Frees the strings that a uc_at_start put in `result` and sets them to NULL. NULL, or a struct
 * too small to hold them: nothing. */
UC_API void UC_CALL uc_at_start_clear(uc_at_start_result* result);

/* What started the launcher, and how. */
typedef struct uc_started_result {
  size_t struct_size; /* set by the caller: sizeof(uc_started_result) */
  /* The program started: launcher.exe, or launcher.exe.old when launcher.exe is missing or not a
   * whole program (an update that replaced the launcher was ended halfway); NULL when none was. */
  char* launcher;
  int32_t may_not_outlive; /* as in uc_at_start_result */
} uc_started_result;
#define UC_STARTED_RESULT_INIT \
  { sizeof(uc_started_result), NULL, 0 }

/* Frees the string that a call put in `result` and sets it to NULL. NULL, or a struct too small
 * to hold it: nothing. */
UC_API void UC_CALL uc_started_clear(uc_started_result* result);

/* After a failed run (retry_possible), when the user asks: starts the launcher once more with the
 * operation that is left (the run record's, or -update for a staged update). Then exit within
 * three seconds. The loop guard counts again from here: uc_at_start may start it twice more by
 * itself. `result` may be NULL for a caller that needs only the error; uc_started_clear frees
 * what it holds. Codes: UC_INVALID_ARGUMENT, UC_LAUNCHER_RUNNING, UC_NOTHING_TO_RETRY,
 * UC_LAUNCHER_MISSING, UC_SYSTEM (a file that cannot be read, or the start: CreateProcess). */
UC_API uc_error* UC_CALL uc_retry(uc_installation* installation, uc_started_result* result);
/* After a failed update (rollback_possible), when the user asks: checks the blocking files as
 * uc_commit does, writes .blocking_files and starts "launcher.exe -downgrade", which puts back
 * from the backup the installed files that the update had replaced, removes the files and folders
 * that it added, and starts the application. Then exit within three seconds. A rollback ended
 * halfway is resumed by uc_at_start; one that failed is tried again by uc_retry (or uc_rollback).
 * For an update staged from a release store, the release that its backup records is noted first
 * (.update_client.restoring): once uc_at_start sees the rollback finished, it is the installed
 * release, and the update's release is not offered again. The loop guard counts again from here.
 * The list stays the caller's; `result` may be NULL. Codes: UC_INVALID_ARGUMENT,
 * UC_BLOCKING_FILE_REFUSED, UC_STAGING_BUSY, UC_LAUNCHER_RUNNING, UC_NO_ROLLBACK (no failed update
 * whose own backup is kept), UC_LAUNCHER_MISSING, UC_SYSTEM. */
UC_API uc_error* UC_CALL uc_rollback(uc_installation* installation,
                                     const char* const* blocking_files, size_t blocking_file_count,
                                     uc_started_result* result);

/* ---- Staging an update -------------------------------------------------------------------- */

/* uc_begin_replacing without `replaced`. */
UC_API uc_error* UC_CALL uc_begin(uc_installation* installation, uc_staging** staging);
/* What uc_begin_replacing removed before it began. */
typedef struct uc_replaced {
  size_t struct_size;    /* set by the caller: sizeof(uc_replaced) */
  int32_t failed_update; /* a committed update whose run failed, which the new staging replaces */
} uc_replaced;
#define UC_REPLACED_INIT \
  { sizeof(uc_replaced), 0 }
/* Starts a staging. Takes the installation's staging lock (.update_client.lock, held without
 * sharing until the staging ends or the process does), removes what an abandoned staging left,
 * and a committed staging whose run failed (said in `replaced`, which may be NULL), then makes a
 * private folder beside the source folder. On success *staging is the caller's until uc_commit
 * succeeds or uc_abandon frees it; it holds its installation. On an error *staging is NULL.
 * Codes: UC_INVALID_ARGUMENT, UC_STAGING_BUSY (another handle or process
 * stages here), UC_LAUNCHER_RUNNING (also while a launcher is stuck), UC_UPDATE_PENDING,
 * UC_UPDATE_UNFINISHED (a run record left by a failed run: uc_retry or uc_rollback first),
 * UC_LAUNCHER_MISSING (no launcher.exe or launcher.exe.old could run to install it),
 * UC_FOREIGN_BACKUP_FOLDER, UC_SYSTEM. */
UC_API uc_error* UC_CALL uc_begin_replacing(uc_installation* installation, uc_staging** staging,
                                            uc_replaced* replaced);
/* Adds a file at `entry` from `data_size` bytes in memory (the caller's: copied): it is written
 * and flushed, read back from disk and compared with its size and with `sha256` (64 hexadecimal
 * digits). Codes: UC_INVALID_ARGUMENT, UC_UNSAFE_ENTRY (an entry that the launcher would refuse:
 * outside the installation, an owned name, a short name that names nothing), UC_REPEATED_ENTRY,
 * UC_BAD_SHA256, UC_SIZE_MISMATCH, UC_SHA256_MISMATCH (uc_error_expected and uc_error_found give
 * both), UC_SYSTEM. A file refused so is left out, and the staging then cannot commit: uc_commit
 * gives the refusal again; uc_abandon it. */
UC_API uc_error* UC_CALL uc_add_file(uc_staging* staging, const char* entry, const void* data,
                                     size_t data_size, const char* sha256);
/* uc_add_file from a file on disk of `size` bytes, hashed as it is copied: a source other than
 * the expected one is refused before its copy is read back. The same codes, and UC_SYSTEM for a
 * source that cannot be read. */
UC_API uc_error* UC_CALL uc_add_file_from(uc_staging* staging, const char* entry,
                                          const char* source_file, uint64_t size,
                                          const char* sha256);
/* uc_add_file_from with the source file in UTF-16 (the entry stays UTF-8): the same codes, and
 * UC_INVALID_ARGUMENT for an unpaired surrogate. The source stays the caller's. */
UC_API uc_error* UC_CALL uc_add_file_from_w(uc_staging* staging, const char* entry,
                                            const wchar_t* source_file, uint64_t size,
                                            const char* sha256);

/* What a commit is told. NULL options: no blocking files, and the backup kept. */
typedef struct uc_commit_options {
  size_t struct_size; /* set by the caller: sizeof(uc_commit_options) */
  /* The application's files that the launcher must find closed: its executables and DLLs, as
   * entries (blocking_file_count of them; the list stays the caller's). */
  const char* const* blocking_files;
  size_t blocking_file_count;
  /* Keep the installed files that the update replaces in backup, for a downgrade and for the
   * rollback of this update if it fails. A caller whose struct ends before it keeps the backup. */
  int32_t keep_backup;
} uc_commit_options;
/* No blocking files, and the backup kept: the defaults of NULL options. */
#define UC_COMMIT_OPTIONS_INIT \
  { sizeof(uc_commit_options), NULL, 0, 1 }

/* Commits the staging, and frees it when that succeeds: then call
 * uc_start_launcher(UC_OPERATION_UPDATE) and exit. First each blocking file is checked as the
 * launcher will check it once the application has exited: a safe entry, not launcher.exe, and
 * there now as a file (UC_BLOCKING_FILE_REFUSED otherwise). Then, each file written under a
 * temporary name, flushed and renamed: the list of files, with keep_backup the installed files
 * that the update replaces copied into the new backup, .blocking_files, .need_reboot, and last
 * the rename of the private folder to files_to_update, the commit point: before it no staging is
 * found, after it a complete one. The earlier backup is kept aside until that point, then
 * deleted. On an error nothing is committed, what the commit wrote is removed, the earlier backup
 * stays as it was, and the staging stays the caller's: call uc_abandon (or uc_commit again).
 * Codes: UC_INVALID_ARGUMENT, UC_BLOCKING_FILE_REFUSED, the refusal of a file that uc_add_file
 * gave, UC_FOREIGN_BACKUP_FOLDER, UC_SYSTEM. */
UC_API uc_error* UC_CALL uc_commit(uc_staging* staging, const uc_commit_options* options);
/* uc_commit of *staging that sets *staging to NULL when it succeeds, so that no freed staging is
 * left in the caller's hands; on an error *staging stays the caller's, as after uc_commit. The
 * codes of uc_commit, and UC_INVALID_ARGUMENT when staging or *staging is NULL. */
UC_API uc_error* UC_CALL uc_commit_and_clear(uc_staging** staging,
                                             const uc_commit_options* options);
/* Removes what the staging wrote (its private folders, and what a failed commit left) and frees
 * it, also when it returns an error: what could not be removed is removed by the next staging.
 * Codes: UC_INVALID_ARGUMENT (NULL), UC_SYSTEM. */
UC_API uc_error* UC_CALL uc_abandon(uc_staging* staging);

/* ---- Starting the launcher ---------------------------------------------------------------- */

/* Starts the installation's launcher for UC_OPERATION_UPDATE (after a commit) or
 * UC_OPERATION_DOWNGRADE (uc_downgrade is the call that checks the backup first): by its absolute
 * path, in the installation folder, with no inherited handles and no window, out of the
 * application's job where the job allows it (may_not_outlive otherwise). launcher.exe, or
 * launcher.exe.old when launcher.exe is missing or not a whole program. Then EXIT WITHIN THREE
 * SECONDS and close every file of the installation. The loop guard counts again from here.
 * `result` may be NULL. Codes: UC_INVALID_ARGUMENT (also for another operation),
 * UC_LAUNCHER_MISSING, UC_SYSTEM (CreateProcess). */
UC_API uc_error* UC_CALL uc_start_launcher(uc_installation* installation, int32_t operation,
                                           uc_started_result* result);
/* A downgrade to the version that the last update replaced: checks the blocking files as
 * uc_commit does; puts back the earlier backup where a commit was ended before its commit point;
 * checks that the backup is the one that the last update installed by this library kept (its
 * .update_client.id; a backup kept before the library noted any is put back as it is), and checks
 * it against its list (every file there, with the size it had when kept); writes .blocking_files
 * and .need_reboot and starts "launcher.exe -downgrade". Then exit within three seconds. It
 * removes no committed staging. A backup kept by uc_stage_from_store sets the installed release
 * back as uc_rollback does, once uc_at_start sees the downgrade finished. The list stays the
 * caller's; `result` may be NULL. Codes: UC_INVALID_ARGUMENT, UC_BLOCKING_FILE_REFUSED,
 * UC_STAGING_BUSY, UC_LAUNCHER_RUNNING, UC_UPDATE_PENDING (a staging is committed),
 * UC_UPDATE_UNFINISHED (after a failed run: uc_retry, or uc_begin_replacing to replace a failed
 * staging), UC_NO_BACKUP (none, another update's, or incomplete: uc_error_found says which),
 * UC_LAUNCHER_MISSING, UC_SYSTEM. */
UC_API uc_error* UC_CALL uc_downgrade(uc_installation* installation,
                                      const char* const* blocking_files, size_t blocking_file_count,
                                      uc_started_result* result);

/* ---- Updates from a release store -------------------------------------------------------- */

/* What the application trusts and asks of a release store (README, "The release store"). */
typedef struct uc_store_options {
  size_t struct_size; /* set by the caller: sizeof(uc_store_options) */
  /* The application's root keys, compiled in: each the raw P-256 public key X||Y as 128
   * lowercase hexadecimal digits (the publisher's FILE.pub); root_key_count of them, at least
   * one. The list stays the caller's. */
  const char* const* root_keys;
  size_t root_key_count;
  const char* product; /* the product's name in the store, "BroxManager" */
  const char* channel; /* the channel followed, "stable" */
  /* The release number of the application itself, for an installation in which the library has
   * recorded none (one made by an installer); 0 for none. The library records the release that
   * uc_stage_from_store staged once uc_at_start has seen its update finished, and the one before
   * it until then (.update_client.release, .update_client.staged_release); once uc_at_start has
   * seen a rollback or a downgrade of that update finished, the release that its backup put
   * back. */
  uint64_t own_release;
  /* How a store at a URL is fetched; NULL: UC_FETCH_OPTIONS_INIT's. Not read for a folder. */
  const struct uc_fetch_options* fetch;
} uc_store_options;
#define UC_STORE_OPTIONS_INIT \
  { sizeof(uc_store_options), NULL, 0, NULL, NULL, 0, NULL }

/* Told how a download goes: `done` of `total` bytes of the objects to download (what the
 * download cache held already counts as done). A non-zero return stops the download
 * (UC_CANCELLED). Called on the calling thread, between reads. */
typedef int32_t(UC_CALL* uc_progress_callback)(void* context, uint64_t done, uint64_t total);

/* How a store at an http:// or https:// URL is fetched, with WinHTTP and the system's proxy
 * settings. A time of 0 is no limit. */
typedef struct uc_fetch_options {
  size_t struct_size;          /* set by the caller: sizeof(uc_fetch_options) */
  uint32_t connect_timeout_ms; /* to resolve the name and connect */
  uint32_t stall_timeout_ms;   /* no byte for this long ends a transfer */
  /* A transfer that brings fewer than min_bytes_per_second * rate_window_ms / 1000 bytes in a
   * window of rate_window_ms ends, so that a trickle ends too; 0: no minimum. */
  uint32_t min_bytes_per_second;
  uint32_t rate_window_ms;
  /* The attempts after one that failed (a connection cut or refused, a stall, 5xx, 408, 429;
   * not a certificate refused), each after retry_delay_ms; the next attempt resumes where the
   * cache ends, and one that brought 64 KiB or more starts the count again. */
  uint32_t retries;
  uint32_t retry_delay_ms;
  uint32_t max_redirects;        /* followed per request; never from HTTPS to HTTP */
  uc_progress_callback progress; /* NULL: none */
  void* progress_context;        /* passed to progress as it is */
} uc_fetch_options;
#define UC_FETCH_OPTIONS_INIT \
  { sizeof(uc_fetch_options), 30000, 60000, 1024, 60000, 3, 1000, 5, NULL, NULL }

/* What a check of a release store found. */
typedef struct uc_store_check {
  size_t struct_size; /* set by the caller: sizeof(uc_store_check) */
  /* The channel offers a release above the installed one: stage it (uc_stage_from_store). */
  int32_t has_update;
  uint64_t release; /* the channel's release number */
  /* Its version for the user and its notes (lines joined by LF, "" when none); NULL when the
   * channel's release is the installed one (its manifest is not read then). */
  char* version;
  char* notes;
  /* The entries to fetch: those whose file in the installation is missing or has another size or
   * SHA-256 than the manifest's, and the sum of their sizes. */
  uint64_t fetch_count;
  uint64_t fetch_size;
  /* The installed release that the channel's was compared with: the one that the library
   * recorded (set back by a rollback or a downgrade of an update staged from a store), otherwise
   * own_release; 0 for none. */
  uint64_t installed_release;
  /* Why has_update is 0 after a check that passed: UC_NOT_OFFERED_*. */
  int32_t not_offered;
} uc_store_check;
#define UC_STORE_CHECK_INIT \
  { sizeof(uc_store_check), 0, 0, NULL, NULL, 0, 0, 0, 0 }
#define UC_NOT_OFFERED_NONE 0      /* offered (has_update), or the check refused the store */
#define UC_NOT_OFFERED_INSTALLED 1 /* the channel's release is the installed one */
/* The channel's release is at or below one that a rollback or a downgrade undid: not offered
 * again until the channel offers a higher one. */
#define UC_NOT_OFFERED_ROLLED_BACK 2

/* Checks the release store at `store` for the channel's newest release. `store` is a folder, or
 * an http:// or https:// URL under which the store's files are fetched (with options->fetch);
 * the checks are the same. In the
 * README's order, each step refusing before the next reads anything: the channel file and its
 * signature; the key statements from the one after the newest accepted to the one that the
 * channel file names, each accepted in turn; the channel file's signature by a release key in
 * force, its product, channel, expiry, and its release against the installed one and the highest
 * accepted; nothing is offered (not_offered) for the installed release, or for one at or below a
 * release that a rollback or a downgrade undid (.update_client.rolled_back); the manifest (read up
 * to the size that the channel file names), its SHA-256, its signature, product, channel, release
 * and expiry. Every file is read up to its bound, never further. The installation's files of the
 * manifest's entries are compared with it to find what to fetch: by size, then by SHA-256, hashed
 * once and then again only when the file's size or last-write time changes (the record is
 * .update_client.hashes). Only a check that passes writes anything: that record, the newest
 * accepted key statement (.update_client.keys, with its signatures in .update_client.keys.sig)
 * and the highest release accepted for the channel (.update_client.releases), each written under
 * a temporary name, flushed and renamed. `result` is required; it is filled also when an error is
 * returned (not for UC_INVALID_ARGUMENT), with its strings NULL then; uc_store_check_clear frees
 * them. Codes: UC_INVALID_ARGUMENT (a NULL, a root key that is not 128 lowercase hexadecimal
 * digits, no root key, a channel that is not 1 to 64 of a-z 0-9 - beginning with a letter or that
 * names a DOS device, a struct too small), UC_STORE_MISMATCH, UC_STORE_BAD_SIGNATURE,
 * UC_STORE_KEY_NOT_IN_FORCE, UC_STORE_OTHER_PRODUCT, UC_STORE_ROLLBACK, UC_STORE_EXPIRED,
 * UC_STORE_REPLAYED_STATEMENT, UC_STORE_ENTRY_REFUSED, UC_STORE_TOO_LARGE, UC_STORE_MALFORMED,
 * UC_SYSTEM (a file of the store that is missing or cannot be read, the library's state that
 * cannot be written, or a system without ECDSA P-256 in CNG: "BCryptOpenAlgorithmProvider"),
 * and for a URL UC_FETCH_HTTP_STATUS (a file of the store that the server does not have),
 * UC_FETCH_CONNECTION, UC_FETCH_TIMEOUT and UC_FETCH_REDIRECT. */
UC_API uc_error* UC_CALL uc_check_store(uc_installation* installation, const char* store_folder,
                                        const uc_store_options* options, uc_store_check* result);
/* uc_check_store with the store in UTF-16: the same codes, and UC_INVALID_ARGUMENT for an
 * unpaired surrogate. */
UC_API uc_error* UC_CALL uc_check_store_w(uc_installation* installation,
                                          const wchar_t* store_folder,
                                          const uc_store_options* options, uc_store_check* result);
/* Checks the store again as uc_check_store does (an earlier check's result is never trusted),
 * and when the channel offers a release above the installed one (and above one that a rollback or
 * a downgrade undid), stages it: uc_begin, each entry
 * to fetch added from objects/<sha256> (its size compared with the manifest's before it is read,
 * then read and hashed as it is copied, as uc_add_file_from does), and uc_commit with the
 * manifest's blocking files that are in the installation as files, the backup kept with the
 * installed release that it puts back (backup/.update_client.release). Anything
 * refused after the staging began abandons it: the installation is left as it was. Then call
 * uc_start_launcher(UC_OPERATION_UPDATE) and exit within three seconds. With nothing new
 * (has_update 0), nothing is staged and no error is given. `result` may be NULL; it says what
 * was checked and staged, and uc_store_check_clear frees its strings. Codes: those of
 * uc_check_store, UC_STORE_MISMATCH for an object of another size or SHA-256 (uc_error_path
 * "objects/<sha256>"), and those of uc_begin and uc_commit (UC_STAGING_BUSY,
 * UC_LAUNCHER_RUNNING, UC_UPDATE_PENDING, UC_UPDATE_UNFINISHED, UC_LAUNCHER_MISSING,
 * UC_FOREIGN_BACKUP_FOLDER, UC_SYSTEM). From a URL, the objects are those that
 * uc_fetch_from_store downloads (it is called first, with its codes), staged from the download
 * cache. */
UC_API uc_error* UC_CALL uc_stage_from_store(uc_installation* installation,
                                             const char* store_folder,
                                             const uc_store_options* options,
                                             uc_store_check* result);
/* uc_stage_from_store with the store in UTF-16: the same codes, and UC_INVALID_ARGUMENT for an
 * unpaired surrogate. */
UC_API uc_error* UC_CALL uc_stage_from_store_w(uc_installation* installation,
                                               const wchar_t* store_folder,
                                               const uc_store_options* options,
                                               uc_store_check* result);
/* Checks the store again as uc_check_store does and, when the channel offers a release, downloads
 * the objects of the entries to fetch into the download cache (.update_client.download in the
 * installation), for uc_stage_from_store to stage without waiting for the network: for an
 * application that shows its own progress or asks the user between the steps. Each object is
 * fetched with an HTTP range from where the cache ends (a transfer cut, or the application ended,
 * resumes), started again when the server ignores the range, and checked by its size and SHA-256
 * before it is kept; one of other bytes is fetched once more, then refused (UC_STORE_MISMATCH),
 * as is one longer than its size, read no further. The free disk space is checked first, for the
 * download and for its staging. Objects that this release does not need are removed from the
 * cache; uc_at_start empties it once it sees the update finished. A store in a folder has nothing
 * to download. options->fetch->progress is told the bytes done and to do, and may cancel. The
 * installation's files are not touched. `result` may be NULL. Codes: those of uc_check_store,
 * UC_STORE_MISMATCH, UC_CANCELLED, UC_DISK_SPACE, UC_SYSTEM (the cache cannot be written). */
UC_API uc_error* UC_CALL uc_fetch_from_store(uc_installation* installation, const char* store,
                                             const uc_store_options* options,
                                             uc_store_check* result);
/* uc_fetch_from_store with the store in UTF-16: the same codes, and UC_INVALID_ARGUMENT for an
 * unpaired surrogate. */
UC_API uc_error* UC_CALL uc_fetch_from_store_w(uc_installation* installation, const wchar_t* store,
                                               const uc_store_options* options,
                                               uc_store_check* result);
/* The whole update in one call, for the common case: checks the store at `store` (a URL or a
 * folder) for the channel's newest release, with the application's root keys and its own release
 * number (0 for none; see uc_store_options::own_release), downloads what changed, checks it,
 * stages and commits it (uc_stage_from_store) and starts the launcher
 * (uc_start_launcher(UC_OPERATION_UPDATE)). *must_exit is set to 1 when the launcher was started:
 * then EXIT WITHIN THREE SECONDS; 0 when there is nothing new or on an error. `fetch` may be NULL
 * (UC_FETCH_OPTIONS_INIT's). Codes: those of uc_stage_from_store, UC_CANCELLED, UC_DISK_SPACE and
 * those of uc_start_launcher. */
UC_API uc_error* UC_CALL uc_update_from_store(uc_installation* installation, const char* store,
                                              const char* product, const char* channel,
                                              const char* const* root_keys, size_t root_key_count,
                                              uint64_t own_release, const uc_fetch_options* fetch,
                                              int32_t* must_exit);
/* uc_update_from_store with the store in UTF-16: the same codes, and UC_INVALID_ARGUMENT for an
 * unpaired surrogate. */
UC_API uc_error* UC_CALL uc_update_from_store_w(uc_installation* installation, const wchar_t* store,
                                                const char* product, const char* channel,
                                                const char* const* root_keys, size_t root_key_count,
                                                uint64_t own_release, const uc_fetch_options* fetch,
                                                int32_t* must_exit);
/* Frees the strings that a check put in `result` and sets them to NULL. NULL, or a struct too
 * small to hold them: nothing. */
UC_API void UC_CALL uc_store_check_clear(uc_store_check* result);

/* ---- SHA-256 ------------------------------------------------------------------------------ */

/* The SHA-256 of `size` bytes at `data` (NULL with size 0: none), as 64 lowercase hexadecimal
 * digits and a NUL in the caller's `sha256`; "" when the system offers no SHA-256. Any thread.
 * Codes: UC_INVALID_ARGUMENT. */
UC_API uc_error* UC_CALL uc_sha256(const void* data, size_t size, char sha256[65]);
/* The SHA-256 of a file as read from disk, in `sha256` ("" on an error). Any thread. Codes:
 * UC_INVALID_ARGUMENT, UC_SYSTEM (the file cannot be opened or read). */
UC_API uc_error* UC_CALL uc_sha256_of_file(const char* file, char sha256[65]);
/* uc_sha256_of_file with the file in UTF-16: the same codes, and UC_INVALID_ARGUMENT for an
 * unpaired surrogate. */
UC_API uc_error* UC_CALL uc_sha256_of_file_w(const wchar_t* file, char sha256[65]);

#ifdef __cplusplus
}
#endif

#endif /* UPDATE_CLIENT_C_H */
