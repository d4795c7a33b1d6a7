/* An application in C that lives in its installation beside update_client.dll and launcher.exe,
 * and names no folder: it opens its own with uc_open_own_folder and hands its files over in
 * UTF-16.
 *
 *   c_own_folder_consumer.exe SOURCE REPORT
 *
 * Stages SOURCE as "a.dll" (uc_sha256_of_file_w, uc_add_file_from_w), commits with
 * the manager's program as blocking file (uc_commit_and_clear), starts the launcher and reports
 * "started <launcher>". Exit status 0 done, 1 a call went wrong (the report says which), 2 usage. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>

#include "c_consumer.h"

/* Reports the call that went wrong, and frees its error. */
static int failed(const wchar_t* report, const char* call, uc_error* error) {
  char text[2048];
  snprintf(text, sizeof text, "%s: %d %s", call, (int)uc_error_code(error), uc_error_text(error));
  uc_error_free(error);
  writeReport(report, text);
  return 1;
}

/* Stages and commits `source` of `size` bytes as a.dll; the staging is NULL once committed. */
static uc_error* stage(uc_installation* installation, const wchar_t* source, uint64_t size,
                       uc_staging** staging) {
  static const char* const blocking_files[] = {UPDATER_MANAGER_PROGRAM};
  uc_commit_options options = UC_COMMIT_OPTIONS_INIT;
  char sha256[65];
  uc_error* error = uc_sha256_of_file_w(source, sha256);
  if (error == NULL) error = uc_begin(installation, staging);
  if (error == NULL) error = uc_add_file_from_w(*staging, "a.dll", source, size, sha256);
  options.blocking_files = blocking_files;
  options.blocking_file_count = 1;
  if (error == NULL) error = uc_commit_and_clear(staging, &options);
  return error;
}

int wmain(int argc, wchar_t** argv) {
  uc_installation* installation = NULL;
  uc_at_start_result start = UC_AT_START_RESULT_INIT;
  uc_started_result started = UC_STARTED_RESULT_INIT;
  uc_staging* staging = NULL;
  WIN32_FILE_ATTRIBUTE_DATA source;
  uc_error* error;
  char text[1024];
  if (argc != 3) return 2;
  if (!GetFileAttributesExW(argv[1], GetFileExInfoStandard, &source)) {
    writeReport(argv[2], "the source cannot be read");
    return 1;
  }
  error = uc_open_own_folder(&installation);
  if (error != NULL) return failed(argv[2], "uc_open_own_folder", error);
  error = uc_at_start(installation, &start);
  uc_at_start_clear(&start);
  if (error != NULL) return failed(argv[2], "uc_at_start", error);
  error = stage(installation, argv[1],
                ((uint64_t)source.nFileSizeHigh << 32) | source.nFileSizeLow, &staging);
  if (error != NULL) {
    if (staging != NULL) uc_error_free(uc_abandon(staging));
    return failed(argv[2], "staging", error);
  }
  if (staging != NULL) {
    writeReport(argv[2], "uc_commit_and_clear left the staging");
    return 1;
  }
  error = uc_start_launcher(installation, UC_OPERATION_UPDATE, &started);
  if (error != NULL) return failed(argv[2], "uc_start_launcher", error);
  snprintf(text, sizeof text, "started %s", started.launcher);
  uc_started_clear(&started);
  writeReport(argv[2], text);
  uc_close(installation);
  return 0;
}
