// What Windows reads from a program before it runs a line of it: its manifest, as the system's
// own parser takes it, and its version.
#include <algorithm>
#include <cwchar>
#include <string>
#include <tuple>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

struct ActivationContextKind {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static void close(Handle handle) { ReleaseActCtx(handle); }
};
using ActivationContext = platform::Owner<ActivationContextKind>;

// The supportedOS ids of Windows 7, 8, 8.1 and 10 (11 shares 10's).
constexpr GUID kSupportedWindows[] = {
    {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},
    {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},
    {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},
    {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},
};

class ProgramManifest : public ::testing::TestWithParam<const char*> {};

// The manifest parses (Windows refuses to start a program whose manifest does not), keeps the
// program from asking for elevation, names every Windows from 7 to 11 and lifts the path length
// limit in the namespace where Windows looks for it.
TEST_P(ProgramManifest, ParsesAsInvokerOnEverySupportedWindowsWithLongPaths) {
  const stdfs::path program = programFolder() / GetParam();
  ACTCTXW request{};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = program.c_str();
  request.lpResourceName = CREATEPROCESS_MANIFEST_RESOURCE_ID;
  const ActivationContext context(CreateActCtxW(&request));
  const DWORD error = GetLastError();
  ASSERT_TRUE(context) << "the system takes no manifest from " << GetParam() << ": "
                       << describeError(error);

  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION run_level{};
  ASSERT_TRUE(QueryActCtxW(0, context.get(), nullptr, RunlevelInformationInActivationContext,
                           &run_level, sizeof run_level, nullptr));
  EXPECT_EQ(run_level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(run_level.UiAccess, 0u);

  // The layout of the answer's elements differs between Windows versions; each id is sought in its
  // bytes.
  std::vector<char> compatibility(4096);
  SIZE_T size = 0;
  ASSERT_TRUE(QueryActCtxW(0, context.get(), nullptr, CompatibilityInformationInActivationContext,
                           compatibility.data(), compatibility.size(), &size));
  compatibility.resize(size);
  for (const GUID& windows : kSupportedWindows) {
    const char* id = reinterpret_cast<const char*>(&windows);
    EXPECT_NE(std::search(compatibility.begin(), compatibility.end(), id, id + sizeof windows),
              compatibility.end())
        << "supportedOS " << std::hex << windows.Data1;
  }

  wchar_t value[16] = {};
  SIZE_T length = 0;
  ASSERT_TRUE(QueryActCtxSettingsW(0, context.get(),
                                   L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                                   L"longPathAware", value, std::size(value), &length));
  EXPECT_EQ(std::wstring(value), L"true");
}

// launcher_e2e.exe carries the launcher's manifest, so that its long-path cases reach the same
// paths on Windows.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramManifest,
                         ::testing::Values("launcher.exe", "launcher_e2e.exe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// A value of launcher.exe's version resource; empty when it has none.
std::wstring versionValue(const std::vector<char>& info, const std::wstring& query) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || value == nullptr) return {};
  return std::wstring(static_cast<const wchar_t*>(value), length > 0 ? length - 1 : 0);
}

std::wstring dotted(DWORD most_significant, DWORD least_significant, bool with_build) {
  std::wstring text = std::to_wstring(HIWORD(most_significant)) + L"." +
                      std::to_wstring(LOWORD(most_significant)) + L"." +
                      std::to_wstring(HIWORD(least_significant));
  return with_build ? text + L"." + std::to_wstring(LOWORD(least_significant)) : text;
}

// The version that installers compare (the fixed numbers) and the one that Explorer shows (the
// strings of the table that the translation names) are the same version.
TEST(LauncherBinary, VersionNumbersAndStringsAgree) {
  const stdfs::path launcher = programFolder() / "launcher.exe";
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(launcher.c_str(), &ignored);
  ASSERT_NE(size, 0u) << "launcher.exe has no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(launcher.c_str(), 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixed_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixed_size));
  ASSERT_GE(fixed_size, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

  WORD* translation = nullptr;
  UINT translation_size = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &translation_size));
  ASSERT_GE(translation_size, 2 * sizeof(WORD));
  wchar_t table[9];
  std::swprintf(table, std::size(table), L"%04x%04x", translation[0], translation[1]);
  const std::wstring strings = L"\\StringFileInfo\\" + std::wstring(table) + L"\\";

  EXPECT_FALSE(versionValue(info, strings + L"ProductName").empty());
  EXPECT_FALSE(versionValue(info, strings + L"FileDescription").empty());
  for (const auto& [name, most, least] :
       {std::tuple{L"FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS},
        std::tuple{L"ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS}}) {
    const std::wstring text = versionValue(info, strings + name);
    EXPECT_TRUE(text == dotted(most, least, true) ||
                (text == dotted(most, least, false) && LOWORD(least) == 0))
        << utf8(name) << " reads \"" << utf8(text) << "\", the numbers "
        << utf8(dotted(most, least, true));
  }
}

}  // namespace
}  // namespace e2e
