#include "paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "installation_files.h"
#include "long_path.h"
#include "table.h"

namespace updater {
namespace {

using test::expectEachRow;

std::string upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}
using TextCase = test::Row<std::string_view, std::string_view>;

// Cleaning is lexical: single slashes, no "." elements, ".." taking the element before it.
TEST(CleanSlashPath, CleansLexically) {
  const std::vector<TextCase> cases = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"a/b/c", "a/b/c"},
      {"abc/", "abc"},
      {"abc//def///ghi", "abc/def/ghi"},
      {"//abc//", "/abc"},
      {"abc/./def/.", "abc/def"},
      {"/./abc", "/abc"},
      {"abc/def/../ghi", "abc/ghi"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"abc/def/../../..", ".."},
      {"..", ".."},
      {"../../abc", "../../abc"},
      {"../", ".."},
      {"abc/../../././../def", "../../def"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      // ".." cannot climb above the root.
      {"/..", "/"},
      {"/abc/def/../../..", "/"},
      {"/../abc", "/abc"},
      // A backslash is an ordinary character here.
      {"a\\b/../c", "c"},
      {"a\\..", "a\\.."},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
  };
  expectEachRow(cases, cleanSlashPath);
}

// The folder to create before a file is its parent by either separator, cleaned, or ".".
TEST(ParentFolder, TakesBothSeparatorsAndCleans) {
  const std::vector<TextCase> cases = {
      {"", "."},
      {"x", "."},
      {"new.dll", "."},
      {"sub/new.dll", "sub"},
      {"sub\\new.dll", "sub"},
      {"a\\b\\c.dll", "a/b"},
      {"a\\b/c.dll", "a/b"},
      {"a/b/../c/x", "a/c"},
      {"a//b///c", "a/b"},
      {"a/./b/x", "a/b"},
      {"./x", "."},
      {".\\x", "."},
      {"a/../x", "."},
      {"dir/", "dir"},
      {"../x", ".."},
      {"/x", "/"},
      {" spaced /x ", " spaced "},
  };
  expectEachRow(cases, parentFolder);
}

// Folders are created level by level from the top, either separator ending a level.
TEST(FolderLevels, ListsEachLevelFromTheTop) {
  const std::vector<test::Row<std::string_view, std::vector<std::string>>> cases = {
      {"", {}},
      {".", {"."}},
      {"a", {"a"}},
      {"a/b/c", {"a", "a/b", "a/b/c"}},
      {"a/b\\c", {"a", "a/b", "a/b\\c"}},
      {"a\\b", {"a", "a\\b"}},
      {"a//b", {"a", "a//b"}},
      {"a/", {"a"}},
      {"/a/b", {"/a", "/a/b"}},
      {"../a", {"..", "../a"}},
  };
  expectEachRow(cases, folderLevels);
}

bool isUpdateEntrySafe(std::string_view entry) {
  return isSafeEntry(entry, {"files_to_update", "launcher.exe"});
}

// A list entry is refused when rooted, when it holds a colon, or when ".." climbs above its
// start by either separator; ".." that stays inside is accepted.
TEST(IsSafeEntry, RefusesEntriesThatLeaveTheInstallation) {
  const std::vector<test::Row<std::string_view, bool>> cases = {
      {"a.dll", true},
      {"", true},
      {" spaced name.dll ", true},
      {"sub/new.dll", true},
      {"sub\\new.dll", true},
      // Ending in a separator, it names a folder.
      {"x/", false},
      {"./x", true},
      {".\\x", true},
      {"a/../b.dll", true},
      {"a\\..\\b.dll", true},
      {"a/b/../../c", true},
      {"a/..", true},
      {"a//..//b", true},
      {"..a", true},
      {".a.", true},
      {"a. /b .", false},
      {"a./b .", true},
      {"a/..b", true},
      // Windows keeps "a." of an inner "a..": the folder made would be "a".
      {"a..\\b", false},
      {"a.\\b", true},
      // Rooted, network and device paths.
      {"/x", false},
      {"\\x", false},
      {"\\\\server\\share\\x", false},
      {"//server/share/x", false},
      {"\\\\?\\C:\\x", false},
      {"\\\\.\\pipe\\x", false},
      // Drive letters, drive-relative paths and alternate data streams.
      {"C:x", false},
      {"C:\\Windows\\x.dll", false},
      {"c:/x", false},
      {"x:stream", false},
      {"a.dll:Zone.Identifier:$DATA", false},
      {"sub/a:b", false},
      // Climbing above the installation.
      {"..", false},
      {"../x", false},
      {"..\\x", false},
      {"./../x", false},
      {"a/../../x", false},
      {"a\\..\\..\\x", false},
      {"a/..\\..", false},
      {"a/b/../../../x", false},
      {"a/../x/../../y", false},
      // Elements of dots and spaces alone, which Windows may take as ".." or as the folder.
      {"...", false},
      {".. ", false},
      {". .", false},
      {" ", false},
      {"a/.../b", false},
      {"a\\. \\b", false},
      {"a/ ../b", false},
  };
  expectEachRow(cases, isUpdateEntrySafe);
}

// An element names a device by its part before the first dot, less trailing spaces, in any case and
// in any element of the entry.
TEST(IsSafeEntry, RefusesElementsThatNameDevices) {
  const std::vector<test::Row<std::string_view, bool>> cases = {
      {"nul", false},
      {"NUL.dll", false},
      {"lib/con.txt", false},
      {"lib\\Con\\x.dll", false},
      {"com1", false},
      {"COM0.dll", false},
      {"Lpt9.dat", false},
      {"lpt0", false},
      {"aux .dll", false},
      {"aux  ", false},
      {"prn.a.b", false},
      {"nul. ", false},
      {"CONIN$", false},
      {"conout$.txt", false},
      {"com\xC2\xB9", false},
      {"LPT\xC2\xB2.dll", false},
      {"a/com\xC2\xB3/b", false},
      // Names that only look like devices.
      {"con1", true},
      {"com10", true},
      {"comx", true},
      {"com", true},
      {"lpt", true},
      {"com\xC2\xB4", true},
      {"com\xC2", true},
      {" nul", true},
      {"nul_.dll", true},
      {"null", true},
      {"auxiliary.dll", true},
      {"conin", true},
      {"conin$x", true},
      {"x.nul", true},
      {"lib.con/x.dll", true},
      {"consoles/a.dll", true},
  };
  expectEachRow(cases, isUpdateEntrySafe);
}

// A destination in the source folder would go with it; files the run holds, writes or deletes, and
// the list itself, cannot be destinations either. Each however spelled, and only at the top.
TEST(IsSafeEntry, RefusesDestinationsTheRunOwns) {
  struct Case {
    std::string_view entry;
    std::string_view source_folder;
    bool safe;
  };
  const std::vector<Case> cases = {
      {"files_to_update/inner.dll", "files_to_update", false},
      {"FILES_TO_UPDATE\\inner.dll", "files_to_update", false},
      {"lib/../files_to_update/inner.dll", "files_to_update", false},
      {"files_to_update./inner.dll", "files_to_update", false},
      {"files_to_update . /inner.dll", "files_to_update", false},
      {"./files_to_update//a/b.dll", "files_to_update", false},
      {"files_to_update", "files_to_update", false},
      {"files_to_update/", "files_to_update", false},
      {"files_to_update/x/..", "files_to_update", false},
      {"backup/x.dll", "backup", false},
      {"Backup", "backup", false},
      {"files_to_update/../a.dll", "files_to_update", true},
      {"files_to_update/x/../../a.dll", "files_to_update", true},
      {"lib/files_to_update/a.dll", "files_to_update", true},
      {"files_to_update_old/a.dll", "files_to_update", true},
      {"files_to_updat/a.dll", "files_to_update", true},
      {"backup/x.dll", "files_to_update", false},
      {"files_to_update/x.dll", "backup", false},
      // The list itself.
      {"files", "files_to_update", false},
      {"FILES. ", "backup", false},
      {"lib/../Files", "files_to_update", false},
      {"lib/files", "files_to_update", true},
      {"files.dll", "files_to_update", true},
      // The run's own files.
      {"launcher.log", "files_to_update", false},
      {"LAUNCHER.LOG", "files_to_update", false},
      {"./launcher.log.", "backup", false},
      {"a\\..\\launcher.log", "files_to_update", false},
      {".need_reboot", "files_to_update", false},
      {".NEED_REBOOT ", "files_to_update", false},
      {".launcher_record", "files_to_update", false},
      {".launcher_lock", "files_to_update", false},
      {"launcher.exe.old", "files_to_update", false},
      {"Launcher.EXE.OLD", "backup", false},
      {"lib/launcher.log", "files_to_update", true},
      {"launcher.log.old", "files_to_update", true},
      {"launcher.exe", "files_to_update", true},
      {"launcher.old", "files_to_update", true},
      {"sub/launcher.exe.old", "files_to_update", true},
      {"x.need_reboot", "files_to_update", true},
      {".blocking_files", "files_to_update", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.entry << " from " << c.source_folder);
    EXPECT_EQ(isSafeEntry(c.entry, {c.source_folder, "launcher.exe"}), c.safe);
  }
}

// The registry of owned names: its fixed names, any name with a reserved prefix and the launcher's
// leftover, in any ASCII case and less trailing dots and spaces; nothing else.
TEST(IsOwnedName, KnowsTheRegistrysNamesAndPatterns) {
  const auto owned = [](std::string_view name) {
    return installation_files::isOwnedName(name, "launcher.exe");
  };
  const std::vector<test::Row<std::string_view, bool>> cases = {
      {"launcher.log", true},
      {".need_reboot", true},
      {".blocking_files", true},
      {"files_to_update", true},
      {"backup", true},
      {"BACKUP. .", true},
      {".launcher_record", true},
      {".launcher_rollback", true},
      {".launcher_", true},
      {".LAUNCHER_x", true},
      {".update_client.to_delete", true},
      {".update_client.last_update", true},
      {".Update_Client.x", true},
      {".update_client", true},
      {"launcher.exe.old", true},
      {"Launcher.Exe.Old .", true},
      {"launcher.exe", false},
      {".launcher", false},
      {"launcher_x", false},
      {".update_clien", false},
      {"update_client.x", false},
      {"backups", false},
      {"files", false},
      {"launcher.old", false},
      {"", false},
  };
  expectEachRow(cases, owned);
  EXPECT_FALSE(installation_files::isOwnedName(".old", ""));
}

// Every owned name and pattern is refused as an entry's first element, however it is spelled, for
// an update and for a rollback alike; the same names deeper down are ordinary.
TEST(IsSafeEntry, RefusesEveryOwnedNameInEverySpelling) {
  const std::vector<std::string> owned = {"launcher.log",
                                          ".need_reboot",
                                          ".blocking_files",
                                          "files_to_update",
                                          "backup",
                                          ".launcher_record",
                                          ".launcher_lock",
                                          ".launcher_rollback",
                                          ".launcher_x",
                                          ".update_client.x",
                                          ".update_client.to_delete",
                                          ".update_client.last_update",
                                          "launcher.exe.old"};
  const std::vector<std::pair<std::string, std::string>> spellings = {
      {"", ""},       {"./", ""},    {"lib/../", ""}, {"", "."},     {"", " . "},
      {"", "/x.dll"}, {"", "\\\\x"}, {"", "./x"},     {"", "/x/.."}, {"lib\\..\\", "./a/b"},
  };
  for (const char* source_folder : {"files_to_update", "backup"}) {
    for (const std::string& name : owned) {
      for (const auto& [before, after] : spellings) {
        for (const std::string& spelled : {name, upper(name)}) {
          const std::string entry = before + spelled + after;
          SCOPED_TRACE(::testing::Message() << entry << " from " << source_folder);
          EXPECT_FALSE(isSafeEntry(entry, {source_folder, "launcher.exe"}));
          EXPECT_TRUE(isSafeEntry("sub/" + entry, {source_folder, "launcher.exe"}));
        }
      }
    }
  }
}

// Without a name of its own there is no leftover to keep apart.
TEST(IsSafeEntry, KnowsNoLeftoverWithoutAnOwnName) {
  EXPECT_TRUE(isSafeEntry(".old", {"files_to_update", ""}));
  EXPECT_TRUE(isSafeEntry("launcher.exe.old", {"files_to_update", "brox.exe"}));
  EXPECT_FALSE(isSafeEntry("brox.exe.old", {"files_to_update", "brox.exe"}));
}

// The run's own files, the source folder and the launcher's own file cannot stand where a folder
// must: at the top, however the top is reached. Deeper down they are ordinary names.
TEST(IsSafeEntry, RefusesTheRunsOwnNamesAsFolders) {
  const std::vector<test::Row<std::string_view, bool>> cases = {
      {"launcher.log/x.dll", false},
      {".launcher_record/x.dll", false},
      {".launcher_lock/x.dll", false},
      {".need_reboot/x.dll", false},
      {"launcher.exe/x.dll", false},
      {"launcher.exe.old/x.dll", false},
      {"files_to_update/x.dll", false},
      {"LAUNCHER.LOG\\x.dll", false},
      {"./launcher.log./x.dll", false},
      {"lib/../.need_reboot/sub/x.dll", false},
      {"Launcher.Exe/sub/x.dll", false},
      {"launcher.exe. /x.dll", false},
      {"launcher.log/x/../y.dll", false},
      // Deeper down, ordinary names; above them, nothing left but the top.
      {"sub/launcher.log/x.dll", true},
      {"sub/launcher.exe/x.dll", true},
      {"sub/.launcher_record/x.dll", true},
      {"launcher.log/../x.dll", true},
      {"launcher.exe/..", true},
      {"launcher.exe2/x.dll", true},
      {"files/x.dll", true},
      {".blocking_files/x.dll", false},
      // The launcher's own file by a last "." or "..": still the file itself, which may be
      // replaced.
      {"launcher.exe/.", true},
      {"launcher.exe\\x\\..", true},
      {"launcher.log/.", false},
      {".launcher_lock/x/..", false},
  };
  expectEachRow(cases, isUpdateEntrySafe);
}

// Windows drops one final dot of an element that a separator follows and keeps the rest, but drops
// every trailing dot and space of the last element: where the two readings differ the entry is
// refused, so that the folders made and the path moved to are one.
TEST(FormDestination, ReadsAnEntryAsWindowsWritesIt) {
  struct Case {
    std::string_view entry;
    bool read_alike;
    std::string_view path;
  };
  const std::vector<Case> cases = {
      {"lib/x.dll", true, "lib\\x.dll"},
      {"./lib\\\\x.dll. . ", true, "lib\\x.dll"},
      {"lib./x.dll", true, "lib\\x.dll"},
      {"a/lib./b./x.dll", true, "a\\lib\\b\\x.dll"},
      {"lib/x/..", true, "lib"},
      {"lib/x/.", true, "lib\\x"},
      {"lib.x/y", true, "lib.x\\y"},
      {".lib/x", true, ".lib\\x"},
      {" lib/x", true, " lib\\x"},
      {"", true, ""},
      {"a/..", true, ""},
      // Inner elements that Windows keeps otherwise than the check drops them.
      {"lib /x.dll", false, "lib\\x.dll"},
      {"lib../x.dll", false, "lib\\x.dll"},
      {"lib. /x.dll", false, "lib\\x.dll"},
      {"lib .\\x.dll", false, "lib\\x.dll"},
      {"a/lib  /b/x.dll", false, "a\\lib\\b\\x.dll"},
      {"lib../x/..", false, "lib"},
      {"lib /..", false, ""},
      // A folder, not a file.
      {"lib/", false, "lib"},
      {"lib/x.dll\\", false, "lib\\x.dll"},
      {"./", false, ""},
      // Outside, or read as something else.
      {"../x", false, "x"},
      {"/x", false, "x"},
      {"c:x", false, "c:x"},
      {"a/.../x", false, "a\\x"},
      {"lib/nul.txt", false, "lib\\nul.txt"},
  };
  std::string path = "left over from the entry before";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(formDestination(c.entry, path), c.read_alike);
    EXPECT_EQ(path, c.path);
  }
}

TEST(HasShortNameForm, TakesEightDotThreeNamesWithATilde) {
  const std::vector<test::Row<std::string_view, bool>> cases = {
      {"FILES_~1", true},       {"_LAU~YTN", true}, {"LAUNCH~1.OLD", true}, {"~", true},
      {"a~1.d", true},          {"~1.", true},      {"PROGRA~12", false},   {"ABC~1.DLLX", false},
      {"A~1.B.C", false},       {"A ~1", false},    {".~1", false},         {"FILES_1", false},
      {"long~name.dll", false}, {"x.dll~", false},
  };
  expectEachRow(cases, hasShortNameForm);
}

// Entries that Windows takes for one file give one key; different files give different keys.
TEST(FormDestinationKey, EqualExactlyForTheSameDestination) {
  const auto key = [](std::string_view entry) {
    std::string formed = "left over from the entry before";
    formDestinationKey(entry, formed);
    return formed;
  };
  const std::vector<TextCase> cases = {
      {"lib/core.dll", "/LIB/CORE.DLL"},
      {"./LIB\\Core.DLL", "/LIB/CORE.DLL"},
      {"lib//core.dll", "/LIB/CORE.DLL"},
      {"lib\\\\.\\core.dll", "/LIB/CORE.DLL"},
      {"x/../lib/core.dll", "/LIB/CORE.DLL"},
      {"lib/core.dll. . ", "/LIB/CORE.DLL"},
      {"lib. /core.dll", "/LIB/CORE.DLL"},
      {"lib/core.dll/", "/LIB/CORE.DLL"},
      {"lib/core dll", "/LIB/CORE DLL"},
      {" lib/core.dll", "/ LIB/CORE.DLL"},
      {"lib/core.dl", "/LIB/CORE.DL"},
      {"d\xC3\xA9j\xC3\xA0.dll", "/D\xC3\xA9J\xC3\xA0.DLL"},
      {"a/..", ""},
      {"", ""},
  };
  expectEachRow(cases, key);
}

EntryList entryList(const std::vector<std::string>& entries) {
  EntryList list;
  for (const std::string& entry : entries) EXPECT_TRUE(list.append(entry));
  return list;
}

void foldNothing(std::string&) {}

// An entry is repeated when an earlier one, however spelled, names the same destination; the
// first of each group is not.
TEST(FindRepeatedDestinations, MarksEveryEntryAfterTheFirstOfItsDestination) {
  const std::vector<test::Row<std::vector<std::string>, std::vector<bool>>> cases = {
      {{}, {}},
      {{"a.dll"}, {false}},
      {{"a.dll", "b.dll", "c/a.dll"}, {false, false, false}},
      {{"b.dll", "a.dll", "A.DLL", "./b.dll. ", "sub/../a.dll"}, {false, false, true, true, true}},
      {{"lib/core.dll", "x", "./LIB\\Core.DLL"}, {false, false, true}},
      {{"", ".", "a/.."}, {false, true, true}},
  };
  test::expectEachRow(cases, [](const std::vector<std::string>& entries) {
    return findRepeatedDestinations(entryList(entries), foldNothing);
  });
}

// Entries written with short names are compared by the destinations they are written to: a long
// and a short spelling of one file are one destination, in either order.
TEST(FindRepeatedDestinations, ComparesWrittenDestinations) {
  const EntryList entries = entryList({"LIBRAR~1/x.dll", "library_long/x.dll", "a.dll",
                                       "LIBRAR~1\\y.dll", "library_long/y.dll", "b.dll"});
  WrittenDestinations written;
  written.resolved = {{0, "library_long\\x.dll"}, {3, "Library_Long\\y.dll"}};
  EXPECT_EQ(written.of(entries, 0), "library_long\\x.dll");
  EXPECT_EQ(written.of(entries, 1), "library_long/x.dll");
  EXPECT_EQ(written.of(entries, 5), "b.dll");
  EXPECT_EQ(findRepeatedDestinations(entries, foldNothing, written),
            (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_EQ(findRepeatedDestinations(entries, foldNothing),
            (std::vector<bool>{false, false, false, false, false, false}));
}

// Letters beyond ASCII count as equal when the system's folding makes them so.
TEST(FindRepeatedDestinations, FoldsCaseBeyondAsciiAsTold) {
  const auto foldEAcute = [](std::string& key) {
    for (size_t at = key.find("\xC3\xA9"); at != std::string::npos; at = key.find("\xC3\xA9")) {
      key.replace(at, 2, "\xC3\x89");
    }
  };
  EXPECT_EQ(
      findRepeatedDestinations(entryList({"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}), foldEAcute),
      (std::vector<bool>{false, true}));
  EXPECT_EQ(
      findRepeatedDestinations(entryList({"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}), foldNothing),
      (std::vector<bool>{false, false}));
}

// Different destinations whose keys share a hash are not taken for one file, and a repeated one
// among them is still found.
TEST(FindRepeatedDestinations, ComparesKeysWhereHashesMeet) {
  const std::vector<std::string> colliding = {"F232789", "F429192"};
  ASSERT_EQ(keyHash("/F232789"), keyHash("/F429192")) << "the two names no longer share a hash";
  EXPECT_EQ(findRepeatedDestinations(
                entryList({colliding[1], colliding[0], colliding[1], colliding[0]}), foldNothing),
            (std::vector<bool>{false, false, true, true}));
}

// Only the last element counts, less its trailing dots and spaces, in either ASCII case.
TEST(LastElementIs, ComparesTheLastElementWithoutAsciiCase) {
  const std::vector<test::Row<std::string_view, bool>> cases = {
      {"launcher.exe", true},
      {".\\launcher.exe", true},
      {"sub\\..\\LAUNCHER.EXE", true},
      {"sub/Launcher.Exe. ", true},
      {"launcher.exe/", false},
      {"launcher.ex", false},
      {"xlauncher.exe", false},
      {"launcher.exe.old", false},
      {"", false},
      {"launcher.exe/.", true},
      {"launcher.exe\\x\\..", true},
      {"launcher.exe/x/../.", true},
      {"launcher.exe/x", false},
      {"x/..", false},
      {"..", false},
  };
  expectEachRow(cases, [](std::string_view entry) { return lastElementIs(entry, "launcher.exe"); });
}

// The full form is needed only where a path could reach the limit: rooted and drive paths always,
// a relative one when the folder, a separator and the path together reach it.
TEST(MayReachClassicLimit, BoundsRelativePathsByTheFolder) {
  struct Case {
    std::string_view path;
    size_t folder_length;
    bool may;
  };
  const std::vector<Case> cases = {
      {"a.dll", 20, false},
      {"a.dll", platform::kClassicPathLimit - 7, false},
      {"a.dll", platform::kClassicPathLimit - 6, true},
      {"a/../../../b", 10, false},
      {"\\x", 10, true},
      {"/x", 10, true},
      {"C:x", 10, true},
      {"", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::mayReachClassicLimit(c.path, c.path.size(), c.folder_length), c.may);
  }
}

// Full paths take the extended-length form; a share becomes "\\?\UNC\", extended ones stay.
TEST(ExtendedLengthPath, PrefixesDrivesAndShares) {
  const std::vector<test::Row<std::u16string_view, std::u16string_view>> cases = {
      {u"C:\\Brox\\a.dll", u"\\\\?\\C:\\Brox\\a.dll"},
      {u"d:\\", u"\\\\?\\d:\\"},
      {u"C:\\d\u00e9j\u00e0\\\U0001F600.dll", u"\\\\?\\C:\\d\u00e9j\u00e0\\\U0001F600.dll"},
      {u"\\\\server\\share\\Brox\\a.dll", u"\\\\?\\UNC\\server\\share\\Brox\\a.dll"},
      {u"\\\\?\\C:\\Brox\\a.dll", u"\\\\?\\C:\\Brox\\a.dll"},
      {u"\\\\?\\UNC\\server\\share\\a.dll", u"\\\\?\\UNC\\server\\share\\a.dll"},
      {u"\\\\.\\C:\\Brox\\a.dll", u"\\\\.\\C:\\Brox\\a.dll"},
  };
  expectEachRow(cases, platform::extendedLengthPath);
}

}  // namespace
}  // namespace updater
