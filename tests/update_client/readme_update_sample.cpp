// The README's sample of an application's whole path through the update client, compiled as
// C++17 against the one target update_client. The lines between the two marker lines are the
// README's first C++ block: the test update_client_readme_update_sample_is_this_file checks that
// they are the same. The names declared here are the application's own.
#include <cstdint>
#include <string>

#include "update_client.h"

extern const char* const kRootKey;
extern const std::uint64_t kRelease;
void tellUser(const std::string& text);
int runApplication();

// README sample begins
int wmain() {
  UcInstallation* installation = nullptr;
  if (UcError opened = ucOpenOwnFolder(&installation); !opened.ok()) return runApplication();
  if (ucAtStart(installation).must_exit) return 0;  // a launcher is at work here: exit now

  UcStoreOptions options;
  options.root_keys = {kRootKey};  // root.key.pub, compiled in
  options.product = "BroxManager";
  options.channel = "stable";
  options.own_release = kRelease;  // this build's release number
  const UcUpdated updated =
      ucUpdateFromStore(installation, "https://updates.example.com/brox/store", options);
  ucClose(installation);
  if (updated.must_exit) return 0;  // the launcher installs the release and starts us again
  if (!updated.error.ok()) tellUser("No update: " + ucErrorText(updated.error));
  return runApplication();
}
// README sample ends

const char* const kRootKey =
    "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000000000000000000000000000000000";
const std::uint64_t kRelease = 1;
void tellUser(const std::string&) {}
int runApplication() { return 0; }
