/* What the two C test programs share: one application start on the C interface, whose functions
 * each program reaches in its own way (through the import library, or by GetProcAddress). */
#ifndef C_CONSUMER_H
#define C_CONSUMER_H

#include <stddef.h>

#include "update_client_c.h"

typedef struct UcFunctions {
  uint32_t(UC_CALL* abi_version)(void);
  void(UC_CALL* error_free)(uc_error*);
  int32_t(UC_CALL* error_code)(const uc_error*);
  const char*(UC_CALL* error_text)(const uc_error*);
  uc_error*(UC_CALL* open)(const char*, uc_installation**);
  void(UC_CALL* close)(uc_installation*);
  uc_error*(UC_CALL* at_start)(uc_installation*, uc_at_start_result*);
  void(UC_CALL* at_start_clear)(uc_at_start_result*);
  void(UC_CALL* started_clear)(uc_started_result*);
  uc_error*(UC_CALL* begin)(uc_installation*, uc_staging**);
  uc_error*(UC_CALL* add_file)(uc_staging*, const char*, const void*, size_t, const char*);
  uc_error*(UC_CALL* commit)(uc_staging*, const uc_commit_options*);
  uc_error*(UC_CALL* abandon)(uc_staging*);
  uc_error*(UC_CALL* start_launcher)(uc_installation*, int32_t, uc_started_result*);
  uc_error*(UC_CALL* sha256)(const void*, size_t, char*);
} UcFunctions;

/* The sizes of the caller's structs: the whole struct for a caller built with this header, less
 * for one built against an older header. */
typedef struct CallerSizes {
  size_t at_start_result;
  size_t commit_options;
} CallerSizes;

/* One start of an application, given the installation folder and a report file (UTF-16):
 * - ucAtStart first: with a last run, it reports it ("finished first|again: <line>") and ends;
 * - with none, it checks that errors come back with their code and text, stages "a.dll" and
 *   "lib/c.txt" (each holding "new <entry>"), commits with the manager's program (the build's
 *   UPDATER_MANAGER_PROGRAM) as blocking file and keep_backup as given, starts the launcher and
 * reports "started <launcher>". Returns the exit status: 0 done, 1 a call went wrong (the report
 * says which). */
int consumerStart(const UcFunctions* uc, const CallerSizes* sizes, int keep_backup,
                  const wchar_t* installation, const wchar_t* report);

/* Writes `text` as the report's whole content. */
void writeReport(const wchar_t* report, const char* text);

/* `wide` in UTF-8 in a buffer of `size` bytes; empty when it does not fit. */
void toUtf8(const wchar_t* wide, char* utf8, int size);

#endif
