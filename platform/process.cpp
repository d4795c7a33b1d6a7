#include "process.h"

#include "text.h"
#include "windows_api.h"

namespace platform {

std::string commandLine() { return toUtf8(GetCommandLineW()); }

std::wstring ownProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A name that fills the buffer may have been cut: asked again with room to spare.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

void loadDllsFromSystemFolderOnly() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  // Looked up, not imported: a Windows 7 without the update that brought it must still load us.
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      kernel32 ? reinterpret_cast<void*>(GetProcAddress(kernel32, "SetDefaultDllDirectories"))
               : nullptr);
  if (set_default && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // At least keep the current folder, which updates write into, out of the search.
  SetDllDirectoryW(L"");
}

}  // namespace platform
