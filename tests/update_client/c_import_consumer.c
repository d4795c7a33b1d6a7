/* An application in C that links update_client.dll through its import library, built with the
 * header it calls, and that does not keep a backup:
 *
 *   c_import_consumer.exe INSTALLATION REPORT
 *
 * One start of the application (c_consumer.h); exit status 0 done, 1 a call went wrong, 2 usage. */
#include "c_consumer.h"

int wmain(int argc, wchar_t** argv) {
  UcFunctions uc;
  CallerSizes sizes;
  if (argc != 3) return 2;
  uc.abi_version = uc_abi_version;
  uc.error_free = uc_error_free;
  uc.error_code = uc_error_code;
  uc.error_text = uc_error_text;
  uc.open = uc_open;
  uc.close = uc_close;
  uc.at_start = uc_at_start;
  uc.at_start_clear = uc_at_start_clear;
  uc.started_clear = uc_started_clear;
  uc.begin = uc_begin;
  uc.add_file = uc_add_file;
  uc.commit = uc_commit;
  uc.abandon = uc_abandon;
  uc.start_launcher = uc_start_launcher;
  uc.sha256 = uc_sha256;
  sizes.at_start_result = sizeof(uc_at_start_result);
  sizes.commit_options = sizeof(uc_commit_options);
  if (uc.abi_version() != UC_ABI_VERSION) {
    writeReport(argv[2], "the DLL's ABI version is not the header's");
    return 1;
  }
  return consumerStart(&uc, &sizes, 0, argv[1], argv[2]);
}
