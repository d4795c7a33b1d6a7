// The README's sample of the update client, compiled as C++17 against the one target
// update_client, as an application on an older compiler builds it. The lines between the two
// marker lines are the README's code block: the test update_client_readme_sample_is_this_file
// checks that they are the same. The functions declared here are the application's own.
#include <string>
#include <vector>

#include "update_client.h"

void tellUser(const std::string& text);
bool userAsksToRetry();
struct ManifestFile {
  std::string entry;
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
};
std::vector<ManifestFile> downloadUpdate();

// README sample begins
int wmain() {
  UcInstallation* installation = nullptr;
  // The folder of this program, where launcher.exe is; ucOpen(folder, &installation) names one.
  if (UcError opened = ucOpenOwnFolder(&installation); !opened.ok()) {
    tellUser(ucErrorText(opened));
    return 1;
  }
  const UcAtStart start = ucAtStart(installation);  // first thing, before any file is opened
  if (start.must_exit) return 0;                    // a launcher is at work here: exit now
  if (!start.error.ok()) {
    // The launcher could not finish an update, or the installation cannot be read: say so.
    tellUser("The update could not be finished: " + ucErrorText(start.error));
  } else if (start.last_run.first_report && start.last_run.kind == UcRunKind::failed) {
    tellUser("The update failed: " + start.last_run.line);  // once
  }
  if (start.retry_possible != UcOperation::none && userAsksToRetry()) {
    if (ucRetry(installation).error.ok()) return 0;  // exit now, as after staging
  }

  // An update is downloaded; its manifest gives each file's entry, size and SHA-256.
  const std::vector<ManifestFile> manifest = downloadUpdate();
  UcStaging* staging = nullptr;
  UcError error = ucBegin(installation, &staging);
  for (const ManifestFile& file : manifest) {
    if (error.ok()) error = ucAddFileFrom(staging, file.entry, file.path, file.size, file.sha256);
  }
  UcCommitOptions options;
  options.blocking_files = {"brox_manager.exe", "plugins/sample_plugin.dll"};
  if (error.ok()) error = ucCommit(staging, options);  // frees the staging when it succeeds
  if (!error.ok() && staging != nullptr) (void)ucAbandon(staging);  // after any failure
  if (error.ok()) error = ucStartLauncher(installation, UcOperation::update).error;
  if (error.ok()) return 0;  // exit now: within three seconds every file must be closed
  tellUser(ucErrorText(error));
  ucClose(installation);
  return 1;
}
// README sample ends

void tellUser(const std::string&) {}
bool userAsksToRetry() { return false; }
std::vector<ManifestFile> downloadUpdate() { return {}; }
