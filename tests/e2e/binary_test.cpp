// What Windows reads from launcher.exe before it runs a line of it: manifest and version.
#include <string>

#include "harness.h"

namespace e2e {
namespace {

std::string manifestOf(const stdfs::path& program) {
  HMODULE image = LoadLibraryExW(program.c_str(), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (image == nullptr) return {};
  std::string manifest;
  if (HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    manifest.assign(bytes, SizeofResource(image, found));
  }
  FreeLibrary(image);
  return manifest;
}

std::string versionString(const stdfs::path& program, const wchar_t* name) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  if (size == 0) return {};
  std::string info(size, '\0');
  if (!GetFileVersionInfoW(program.c_str(), 0, size, info.data())) return {};
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) {
    return {};
  }
  return utf8(std::wstring(value, length > 0 ? length - 1 : 0));
}

// The manifest keeps the launcher from asking for elevation, names every Windows from 7 to 11 and
// lifts the path length limit.
TEST(LauncherBinary, ManifestRunsAsInvokerOnEverySupportedWindowsWithLongPaths) {
  const std::string manifest = manifestOf(programFolder() / "launcher.exe");
  ASSERT_FALSE(manifest.empty()) << "launcher.exe has no manifest";
  EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string::npos);
  for (const char* windows :
       {"35138b9a-5d96-4fbd-8e2d-a2440225f93a", "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",
        "1f676c76-80e1-4239-95bb-83d0f6d0da78", "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}) {
    EXPECT_NE(manifest.find(windows), std::string::npos) << "supportedOS " << windows;
  }
  EXPECT_NE(manifest.find("<longPathAware"), std::string::npos);
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
}

// The version resource carries the product's name and the project's version.
TEST(LauncherBinary, VersionResourceNamesProductAndVersion) {
  const stdfs::path launcher = programFolder() / "launcher.exe";
  EXPECT_EQ(versionString(launcher, L"ProductName"), "Brox Manager");
  EXPECT_EQ(versionString(launcher, L"FileDescription"), "Brox Manager update launcher");
  EXPECT_EQ(versionString(launcher, L"FileVersion"), LAUNCHER_VERSION);
}

}  // namespace
}  // namespace e2e
