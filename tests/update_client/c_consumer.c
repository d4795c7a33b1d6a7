/* One start of an application on the C interface: see c_consumer.h. */
#include "c_consumer.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <string.h>

void toUtf8(const wchar_t* wide, char* utf8, int size) {
  /* The length -1 has the terminating null converted too, so a result that fits ends properly. A
     failed call returns 0 and may leave part of the text in the buffer, which is cut to empty
     here; `size` must therefore be at least 1. */
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8, size, NULL, NULL) == 0) utf8[0] = '\0';
}

void writeReport(const wchar_t* report, const char* text) {
  /* CREATE_ALWAYS empties an existing report, so the last call to write one wins. */
  HANDLE file =
      CreateFileW(report, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE) return;
  WriteFile(file, text, (DWORD)strlen(text), &written, NULL);
  CloseHandle(file);
}

/* Reports a call that went wrong, and frees its error. */
static int failed(const UcFunctions* uc, const wchar_t* report, const char* call, uc_error* error) {
  char text[2048];
  /* The error's text is copied before error_free releases it; snprintf cuts a longer one to 2047
     bytes. */
  snprintf(text, sizeof text, "%s: %d %s", call, (int)uc->error_code(error), uc->error_text(error));
  uc->error_free(error);
  writeReport(report, text);
  return 1;
}

/* Whether a call gave the error `code` with a text, as the C interface promises for every call. */
static int givesError(const UcFunctions* uc, uc_error* error, int32_t code) {
  /* The NULL test comes first, as a call that wrongly succeeded has no code or text to ask for. */
  const int right = error != NULL && uc->error_code(error) == code && uc->error_text(error)[0];
  uc->error_free(error);
  return right;
}

/* Stages `entry` with content made from its name and the matching digest: "a.dll" holds the 9
   bytes "new a.dll", without the terminator. An entry of up to 59 characters fits in `content`
   uncut. */
static uc_error* addFile(const UcFunctions* uc, uc_staging* staging, const char* entry) {
  char content[64];
  char sha256[65];
  uc_error* error;
  snprintf(content, sizeof content, "new %s", entry);
  error = uc->sha256(content, strlen(content), sha256);
  if (error != NULL) return error;
  return uc->add_file(staging, entry, content, strlen(content), sha256);
}

/* Refused calls come back as errors with their code and text, and leave nothing behind. */
static int checkErrors(const UcFunctions* uc, uc_installation* installation) {
  uc_staging* staging = NULL;
  uc_error* error;
  if (!givesError(uc, uc->start_launcher(installation, 7, NULL), UC_INVALID_ARGUMENT)) return 0;
  if (!givesError(uc, uc->open(NULL, NULL), UC_INVALID_ARGUMENT)) return 0;
  error = uc->begin(installation, &staging);
  if (error != NULL) {
    uc->error_free(error);
    return 0;
  }
  /* Each call is wrong in one respect only: the first in its digest, the second, whose digest is
     right, in an entry that leads out of the folder. */
  if (!givesError(uc, uc->add_file(staging, "a.dll", "x", 1, "not a sha256"), UC_BAD_SHA256) ||
      !givesError(uc, addFile(uc, staging, "../outside.dll"), UC_UNSAFE_ENTRY)) {
    uc->error_free(uc->abandon(staging));
    return 0;
  }
  /* The caller begins its own staging on the same installation next, so this one has to be given
     up first. */
  return uc->abandon(staging) == NULL;
}

static int stageAndStart(const UcFunctions* uc, const CallerSizes* sizes, int keep_backup,
                         uc_installation* installation, const wchar_t* report) {
  static const char* const blocking_files[] = {UPDATER_MANAGER_PROGRAM};
  uc_commit_options options;
  uc_started_result started;
  uc_staging* staging = NULL;
  uc_error* error;
  char text[1024];
  if (!checkErrors(uc, installation)) {
    writeReport(report, "an error did not come back with its code and text");
    return 1;
  }
  error = uc->begin(installation, &staging);
  if (error != NULL) return failed(uc, report, "uc_begin", error);
  error = addFile(uc, staging, "a.dll");
  if (error == NULL) error = addFile(uc, staging, "lib/c.txt");
  if (error != NULL) {
    /* The error of abandon is dropped so that the report names the call that failed first. */
    uc->error_free(uc->abandon(staging));
    return failed(uc, report, "uc_add_file", error);
  }
  memset(&options, 0, sizeof options);
  /* For an older caller this size ends before keep_backup, so the value set below lies outside
     what the library is told it may read. */
  options.struct_size = sizes->commit_options;
  options.blocking_files = blocking_files;
  options.blocking_file_count = 1;
  options.keep_backup = keep_backup;
  error = uc->commit(staging, &options);
  if (error != NULL) return failed(uc, report, "uc_commit", error);
  memset(&started, 0, sizeof started);
  started.struct_size = sizeof started;
  error = uc->start_launcher(installation, UC_OPERATION_UPDATE, &started);
  if (error != NULL) return failed(uc, report, "uc_start_launcher", error);
  snprintf(text, sizeof text, "started %s", started.launcher);
  uc->started_clear(&started);
  writeReport(report, text);
  return 0;
}

int consumerStart(const UcFunctions* uc, const CallerSizes* sizes, int keep_backup,
                  const wchar_t* installation, const wchar_t* report) {
  /* The caller's struct, and what follows it, which the library must leave alone. */
  struct {
    uc_at_start_result result;
    unsigned char after[16];
  } start;
  static const char* const kinds[] = {"none", "finished", "failed", "interrupted"};
  char folder[1024];
  char text[1024];
  uc_installation* opened = NULL;
  uc_error* error;
  int status = 0;
  size_t i;
  toUtf8(installation, folder, sizeof folder);
  error = uc->open(folder, &opened);
  if (error != NULL) return failed(uc, report, "uc_open", error);
  /* The pattern goes in before struct_size, which it would otherwise overwrite. Any byte past the
     caller's size that no longer reads 0xA5 was written by the library; for an older caller that
     range begins at the field it does not know. */
  memset(&start, 0xA5, sizeof start);
  start.result.struct_size = sizes->at_start_result;
  error = uc->at_start(opened, &start.result);
  for (i = sizes->at_start_result; i < sizeof start; ++i) {
    if (((unsigned char*)&start)[i] != 0xA5) {
      writeReport(report, "uc_at_start wrote beyond the caller's struct");
      status = 1;
    }
  }
  /* An overrun is already reported, and the empty branch keeps a later outcome from replacing that
     report. */
  if (status != 0) {
  } else if (error != NULL) {
    status = failed(uc, report, "uc_at_start", error);
  } else if (start.result.must_exit) {
    writeReport(report, "must exit");
  } else if (start.result.last_run_kind != UC_RUN_NONE) {
    /* The mask keeps the index within the four names: a kind of 5 would read as "finished". */
    snprintf(text, sizeof text, "%s %s: %s", kinds[start.result.last_run_kind & 3],
             start.result.last_run_first_report ? "first" : "again", start.result.last_run_line);
    writeReport(report, text);
  } else {
    status = stageAndStart(uc, sizes, keep_backup, opened, report);
  }
  /* Cleared only now, since the report above reads last_run_line from the result. */
  uc->at_start_clear(&start.result);
  uc->close(opened);
  return status;
}
