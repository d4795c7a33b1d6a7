// The running program as the system sees it.
#pragma once

#include <string>

namespace platform {

// The program's command line, in UTF-8.
std::string commandLine();

// The full path of the running program's own file; empty when the system cannot give it.
std::wstring ownProgramPath();

// Loads DLLs from System32 only, on systems with and without SetDefaultDllDirectories.
void loadDllsFromSystemFolderOnly();

}  // namespace platform
