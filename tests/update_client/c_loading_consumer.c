/* An application in C that loads INSTALLATION\update_client.dll with LoadLibrary and finds each
 * function with GetProcAddress, as an application in another language does. It is built as an
 * older caller: its result structs end before their last field (retry_possible, keep_backup), so
 * the library must write nothing beyond them and take the backup's default (kept).
 *
 *   c_loading_consumer.exe INSTALLATION REPORT
 *
 * One start of the application (c_consumer.h); exit status 0 done, 1 a call went wrong, 2 usage. */
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "c_consumer.h"

/* Each function by its exported name, copied into its typed pointer; a missing one stops the
 * program. */
#define FIND(field, name)                                     \
  found = GetProcAddress(dll, name);                          \
  if (found == NULL) {                                        \
    writeReport(argv[2], "no " name " in update_client.dll"); \
    return 1;                                                 \
  }                                                           \
  memcpy(&uc.field, &found, sizeof found);

int wmain(int argc, wchar_t** argv) {
  UcFunctions uc;
  CallerSizes sizes;
  wchar_t path[1024];
  HMODULE dll;
  FARPROC found;
  if (argc != 3) return 2;
  swprintf(path, sizeof path / sizeof path[0], L"%ls\\update_client.dll", argv[1]);
  dll = LoadLibraryW(path);
  if (dll == NULL) {
    writeReport(argv[2], "LoadLibrary update_client.dll failed");
    return 1;
  }
  FIND(abi_version, "uc_abi_version")
  FIND(error_free, "uc_error_free")
  FIND(error_code, "uc_error_code")
  FIND(error_text, "uc_error_text")
  FIND(open, "uc_open")
  FIND(close, "uc_close")
  FIND(at_start, "uc_at_start")
  FIND(at_start_clear, "uc_at_start_clear")
  FIND(started_clear, "uc_started_clear")
  FIND(begin, "uc_begin")
  FIND(add_file, "uc_add_file")
  FIND(commit, "uc_commit")
  FIND(abandon, "uc_abandon")
  FIND(start_launcher, "uc_start_launcher")
  FIND(sha256, "uc_sha256")
  /* A DLL at least as new as the header this caller was built with. */
  if (uc.abi_version() < 1) {
    writeReport(argv[2], "update_client.dll is older than this caller");
    return 1;
  }
  sizes.at_start_result = offsetof(uc_at_start_result, retry_possible);
  sizes.commit_options = offsetof(uc_commit_options, keep_backup);
  return consumerStart(&uc, &sizes, 0, argv[1], argv[2]);
}
