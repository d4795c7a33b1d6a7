// The release stores that make_stores.sh made beside the test programs (the CTest fixture
// store_fixtures), for the cases that check, fetch and stage them.
#pragma once

#include <string>

#include "harness.h"
#include "program.h"

namespace e2e {

inline stdfs::path fixtures() { return programFolder() / "store_fixtures"; }

inline std::string fixtureText(const std::string& relative) {
  return readFile(fixtures() / pathOf(relative));
}

// A public key file's 128 hexadecimal digits.
inline std::string publicKey(const std::string& name) {
  std::string text = fixtureText(name + ".key.pub");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A case with the sample manager's version 1 installed, which updates itself from a store.
class SampleManagerCase : public LauncherCase {
 protected:
  // Version 1 with the launcher and the application's root key (root_keys.txt), in an emptied
  // case folder.
  void installSampleManager() {
    startOver();
    stdfs::create_directories(dir() / "plugins");
    installLauncher();
    stdfs::copy_file(fixtures() / "dist/sample_v1/brox_manager.exe", dir() / "brox_manager.exe");
    stdfs::copy_file(fixtures() / "dist/sample_v1/plugins/sample_plugin.dll",
                     dir() / "plugins/sample_plugin.dll");
    write("root_keys.txt", publicKey("root") + "\n");
  }

  // "brox_manager.exe -update-from STORE" started in the installation.
  Program startUpdateFrom(const std::wstring& store, const std::string& name) const {
    return startProgram({.name = name,
                         .application = dir() / "brox_manager.exe",
                         .command_line = L"brox_manager.exe -update-from \"" + store + L"\"",
                         .folder = dir()});
  }

  // Version 2, started by the launcher after its run, has logged its start, the launcher has
  // ended, and version 2's files are installed. Gives manager.log.
  std::string awaitVersionTwo() const {
    const std::string started = "Brox Manager version 2 started";
    std::string log;
    while (log.find(started) == std::string::npos && millisecondsLeftInCase() > 0) {
      Sleep(100);
      log = exists("manager.log") ? read("manager.log") : "";
    }
    EXPECT_NE(log.find(started), std::string::npos) << log;
    awaitFile(at(".launcher_lock"), "the launcher's end", nullptr, true);
    EXPECT_EQ(read("brox_manager.exe"), fixtureText("dist/sample_v2/brox_manager.exe"));
    EXPECT_EQ(read("plugins/sample_plugin.dll"),
              fixtureText("dist/sample_v2/plugins/sample_plugin.dll"));
    return log;
  }
};

}  // namespace e2e
