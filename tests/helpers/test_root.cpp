// The test certificate authority of the HTTPS case, trusted by the current user for the case's
// time only:
//   test_root add CERT.der      adds the certificate to the user's "Root" store
//   test_root remove NAME       removes each certificate there whose subject holds NAME
//   test_root message NUMBER    prints the message of the WinHTTP error NUMBER
// Exit status: 0 done, 2 bad arguments, 3 a failed call, whose name and error number go to
// standard error.
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "handle.h"
#include "http.h"
#include "text.h"
// After windows.h, which handle.h brings in lean.
#include <wincrypt.h>

namespace {

struct StoreKind {
  using Handle = HCERTSTORE;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { ::CertCloseStore(handle, 0); }
};
using UniqueStore = platform::Owner<StoreKind>;

int failure(const char* function) {
  std::fprintf(stderr, "test_root: %s failed: error %lu\n", function, GetLastError());
  return 3;
}

UniqueStore openRoot() {
  return UniqueStore(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
}

int add(const wchar_t* file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  if (der.empty()) {
    std::fwprintf(stderr, L"test_root: no certificate in %ls\n", file);
    return 3;
  }
  const UniqueStore root = openRoot();
  if (!root) return failure("CertOpenStore");
  if (!CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, der.data(),
                                        static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    return failure("CertAddEncodedCertificateToStore");
  }
  return 0;
}

int remove(const wchar_t* name) {
  const UniqueStore root = openRoot();
  if (!root) return failure("CertOpenStore");
  // A deletion frees the context, so each search starts again from the store's first.
  while (PCCERT_CONTEXT found = CertFindCertificateInStore(
             root.get(), X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, name, nullptr)) {
    if (!CertDeleteCertificateFromStore(found)) return failure("CertDeleteCertificateFromStore");
  }
  // Wine writes a deletion to the registry only at a forced commit.
  if (!CertControlStore(root.get(), CERT_STORE_CTRL_COMMIT_FORCE_FLAG, CERT_STORE_CTRL_COMMIT,
                        nullptr)) {
    return failure("CertControlStore");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring command = argv[1];
  if (command == L"add") return add(argv[2]);
  if (command == L"remove") return remove(argv[2]);
  if (command == L"message") {
    // As the update client words it: WinHTTP's message, else the system's.
    const std::uint32_t error = std::wcstoul(argv[2], nullptr, 10);
    const std::string text = platform::httpErrorMessage(error);
    std::printf("%s\n", text.c_str());
    return 0;
  }
  return 2;
}
