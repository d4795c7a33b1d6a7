// A C++17 application on the installed package, linked with the static library or the DLL: the
// C++ header's inline functions call the C interface of either. Is refused a missing folder, then
// stages one file in the installation folder given and abandons it; exit status 0 when every call
// did what it should.
#include <cstdio>
#include <cstring>
#include <string>

#include "update_client.h"
#include "update_client_c.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string content = "abc";
  const std::string sha256 = ucSha256(content.data(), content.size());
  char c_sha256[65] = {};
  uc_error_free(uc_sha256(content.data(), content.size(), c_sha256));
  if (sha256 != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ||
      sha256 != c_sha256 || uc_abi_version() != UC_ABI_VERSION) {
    std::fprintf(stderr, "sha256 %s, C %s, ABI %u\n", sha256.c_str(), c_sha256, uc_abi_version());
    return 1;
  }
  UcInstallation* installation = nullptr;
  const UcError refused = ucOpen(std::string(argv[1]) + "\\missing", &installation);
  if (refused.code != UcCode::not_a_folder || installation != nullptr) {
    std::fprintf(stderr, "a missing folder: %s\n", ucErrorText(refused).c_str());
    return 1;
  }
  installation = ucOpen(argv[1]);
  UcStaging* staging = nullptr;
  UcError error = ucBegin(installation, &staging);
  if (error.ok()) error = ucAddFile(staging, "a.dll", content.data(), content.size(), sha256);
  if (staging != nullptr) {
    const UcError abandoned = ucAbandon(staging);
    if (error.ok()) error = abandoned;
  }
  ucClose(installation);
  if (!error.ok()) std::fprintf(stderr, "%s\n", ucErrorText(error).c_str());
  return error.ok() ? 0 : 1;
}
