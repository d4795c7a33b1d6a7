/* A C program linked as Visual C++ links one (clang for the MSVC target, lld-link, no C runtime)
 * against update_client.lib, the import library in Visual C++'s format. Exit status: 0 the DLL's
 * functions answered, 1 a wrong answer, 2 an error. */
#include "update_client_c.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

void start(void) {
  static const char expected[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  char sha256[65];
  unsigned i;
  unsigned wrong = uc_abi_version() != UC_ABI_VERSION;
  uc_error* error = uc_sha256("abc", 3, sha256);
  for (i = 0; i < sizeof expected; ++i) wrong |= sha256[i] != expected[i];
  ExitProcess(error != 0 ? 2 : wrong);
}
