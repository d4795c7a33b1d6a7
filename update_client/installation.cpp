// The installation handle: its folder in full form, the holds that keep it, and the checks of
// what a caller names in it.
#include <new>

#include "client_rules.h"
#include "client_state.h"

namespace update_client {

UcInstallation* openInstallation(const std::wstring& folder) {
  auto* installation = new (std::nothrow) UcInstallation;
  if (installation == nullptr) return nullptr;
  const std::wstring given = folder.empty() ? std::wstring(L".") : folder;
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(length == 0 ? 0 : length);
  if (full.empty()) full = given;
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  installation->folder = full;
  return installation;
}

void releaseInstallation(UcInstallation* installation) {
  if (--installation->holders == 0) delete installation;
}

UcError checkInstallationFolder(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  const DWORD code = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  UcError error;
  error.code = UcCode::not_a_folder;
  error.path = toUtf8(folder);
  error.system_error = code;
  error.found = code == ERROR_SUCCESS ? "not a folder" : "not there";
  return error;
}

UcError checkBlockingFiles(const std::wstring& folder,
                           const std::vector<std::string>& blocking_files) {
  for (const std::string& file : blocking_files) {
    UcError error;
    error.code = UcCode::blocking_file_refused;
    error.path = file;
    error.found = blockingFileRefusal(file);
    if (!error.found.empty()) return error;
    // The launcher opens each for writing after the application has exited: a file that is not
    // there then ends its run, when nobody can be told any more.
    const DWORD attributes = GetFileAttributesW(joinPath(folder, file).c_str());
    error.system_error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      error.found = "missing";
      return error;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error.found = "a folder";
      return error;
    }
  }
  return {};
}

}  // namespace update_client
