// The check of a release store end to end under Wine: stores made by the native publisher at test
// time (make_stores.sh, the fixture store_fixtures), signatures made by libcrypto verified by CNG,
// and every attack refused with its own code and an installation left as it was.
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "store_crypto.h"
#include "store_fixtures.h"
#include "store_format.h"
#include "store_server.h"
#include "update_client.h"
#include "update_client_c.h"

namespace e2e {
namespace {

using Installation = std::unique_ptr<UcInstallation, decltype(&ucClose)>;

void writeFile(const stdfs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) failCase("cannot write " + utf8(file));
}

// Replaces the first `from` in a file of the store with `to`; a file without it fails the case.
void edit(const stdfs::path& file, const std::string& from, const std::string& to) {
  std::string text = readFile(file);
  const size_t at = text.find(from);
  if (at == std::string::npos) failCase(utf8(file) + " does not hold \"" + from + "\"");
  text.replace(at, from.size(), to);
  writeFile(file, text);
}

// A file's bytes written over another's (or in its place).
void copyOver(const stdfs::path& from, const stdfs::path& to) { writeFile(to, readFile(from)); }

// A metadata file and its signature copied over another's.
void copySigned(const stdfs::path& from, const stdfs::path& to) {
  copyOver(from, to);
  stdfs::path from_sig = from, to_sig = to;
  from_sig += ".sig";
  to_sig += ".sig";
  copyOver(from_sig, to_sig);
}

void append(const stdfs::path& file, const std::string& bytes) {
  writeFile(file, readFile(file) + bytes);
}

class StoreCase : public SampleManagerCase {
 protected:
  void SetUp() override {
    LauncherCase::SetUp();
    useInstallationFolder("installation");
    store_ = dir().parent_path() / "store";
    installLauncher();
    for (const auto& entry : stdfs::directory_iterator(fixtures() / "dist" / "v1")) {
      stdfs::copy(entry.path(), dir() / entry.path().filename(), stdfs::copy_options::recursive);
    }
  }

  Installation open() const { return Installation(ucOpen(utf8(dir())), &ucClose); }

  // The fixture store `name` as the case's store, in place of any earlier one.
  void useStore(const std::string& name) const {
    stdfs::remove_all(store_);
    stdfs::copy(fixtures() / pathOf(name), store_, stdfs::copy_options::recursive);
  }

  static UcStoreOptions options(std::uint64_t own_release = 1) {
    UcStoreOptions options;
    options.root_keys = {publicKey("root")};
    options.product = "BroxManager";
    options.channel = "stable";
    options.own_release = own_release;
    return options;
  }

  UcStoreCheck check(const UcStoreOptions& options) const {
    const Installation installation = open();
    return ucCheckStore(installation.get(), utf8(store_), options);
  }

  UcStoreCheck stage(const UcStoreOptions& options) const {
    const Installation installation = open();
    return ucStageFromStore(installation.get(), utf8(store_), options);
  }

  // The check of fixture store `name` with the application's root key, which must pass.
  UcStoreCheck accepted(const std::string& name, const UcStoreOptions& given = options()) const {
    useStore(name);
    UcStoreCheck checked = check(given);
    EXPECT_TRUE(checked.error.ok()) << name << ": " << ucErrorText(checked.error);
    return checked;
  }

  // Waits for the launcher that puts the backup back: it deletes the backup, then ends.
  void awaitPutBack() const {
    while (exists("backup") && millisecondsLeftInCase() > 0) Sleep(50);
    ASSERT_FALSE(exists("backup")) << "the backup is still there";
    awaitFile(at(".launcher_lock"), "the launcher's end", nullptr, true);
  }

  // The sample manager, version 1, installs version 2 from a store that the publisher made of the
  // sample's two builds: check, stage, the launcher's run, and version 2 started by it. Gives
  // manager.log.
  std::string sampleManagerUpdatesFrom(const std::wstring& store) {
    installSampleManager();
    Program manager = startUpdateFrom(store, "brox_manager.exe -update-from");
    EXPECT_EQ(manager.finish(), 0u) << (exists("manager.log") ? read("manager.log") : "");
    return awaitVersionTwo();
  }

  stdfs::path store_;
};

TEST_F(StoreCase, NewReleaseIsToldWithWhatToFetchAndAccepted) {
  const UcStoreCheck checked = accepted("base");
  EXPECT_TRUE(checked.has_update);
  EXPECT_EQ(checked.release, 2u);
  EXPECT_EQ(checked.version, "2.0");
  EXPECT_EQ(checked.notes, (std::vector<std::string>{"Second.", "", "Faster."}));
  // docs/licence.txt is the same in both versions.
  EXPECT_EQ(checked.fetch_count, 2u);
  EXPECT_EQ(checked.fetch_size, fixtureText("dist/v2/brox_manager.exe").size() +
                                    fixtureText("dist/v2/plugins/sample_plugin.dll").size());
  EXPECT_EQ(read(".update_client.keys"), fixtureText("base/keys/1"));
  EXPECT_EQ(read(".update_client.releases"), "stable\t2\n");
}

TEST_F(StoreCase, InstalledReleaseIsNothingNewAndItsManifestIsNotRead) {
  useStore("base");
  stdfs::remove(store_ / "releases" / "2" / "manifest");
  const UcStoreCheck checked = check(options(2));
  ASSERT_TRUE(checked.error.ok()) << ucErrorText(checked.error);
  EXPECT_FALSE(checked.has_update);
  EXPECT_EQ(checked.release, 2u);
  EXPECT_EQ(checked.version, "");
}

TEST_F(StoreCase, ReleaseKeyRotationIsFollowed) {
  EXPECT_EQ(accepted("rotated_before").release, 1u);
  const UcStoreCheck rotated = accepted("rotated");
  EXPECT_EQ(rotated.release, 2u);
  EXPECT_EQ(read(".update_client.keys"), fixtureText("rotated/keys/2"));
}

TEST_F(StoreCase, RootRotationIsFollowedFromTheRootThatTheApplicationShips) {
  const UcStoreCheck checked = accepted("root_rotated");
  EXPECT_EQ(checked.release, 2u);
  EXPECT_EQ(read(".update_client.keys"), fixtureText("root_rotated/keys/2"));
  // The statement held stands for the application's root from then on: keys/1 is not read again.
  useStore("root_rotated");
  stdfs::remove(store_ / "keys" / "1");
  const UcStoreCheck again = check(options());
  EXPECT_TRUE(again.error.ok()) << ucErrorText(again.error);
}

TEST_F(StoreCase, NewReleaseIsStagedFromTheStoreAndInstalledByTheLauncher) {
  useStore("base");
  const UcStoreCheck staged = stage(options());
  ASSERT_TRUE(staged.error.ok()) << ucErrorText(staged.error);
  EXPECT_TRUE(staged.has_update);
  EXPECT_EQ(staged.fetch_count, 2u);
  // What differs from the installation, and only that; its blocking file, which is installed.
  EXPECT_EQ(read("files_to_update/brox_manager.exe"), fixtureText("dist/v2/brox_manager.exe"));
  EXPECT_EQ(read("files_to_update/plugins/sample_plugin.dll"),
            fixtureText("dist/v2/plugins/sample_plugin.dll"));
  EXPECT_FALSE(exists("files_to_update/docs/licence.txt"));
  EXPECT_EQ(read(".blocking_files"), "brox_manager.exe\n");

  (void)runUpdate();
  for (const std::string file :
       {"brox_manager.exe", "plugins/sample_plugin.dll", "docs/licence.txt"}) {
    EXPECT_EQ(read(file), fixtureText("dist/v2/" + file)) << file;
  }
}

TEST_F(StoreCase, NothingNewStagesNothing) {
  (void)accepted("base", options(2));
  const std::map<std::string, std::string> before = treeWithContents();
  const UcStoreCheck staged = stage(options(2));
  ASSERT_TRUE(staged.error.ok()) << ucErrorText(staged.error);
  EXPECT_FALSE(staged.has_update);
  EXPECT_EQ(treeWithContents(), before);
}

TEST_F(StoreCase, SampleManagerUpdatesItselfFromAFolderStore) {
  useStore("sample");
  (void)sampleManagerUpdatesFrom(store_.wstring());
  if (HasFailure()) return;

  // Version 2 is the installed release from then on, whatever number the caller passes for an
  // installation without one: nothing new in the store, and release 1 an older one.
  const UcStoreCheck again = check(options(1));
  ASSERT_TRUE(again.error.ok()) << ucErrorText(again.error);
  EXPECT_FALSE(again.has_update);
  EXPECT_EQ(again.release, 2u);
  EXPECT_EQ(read(".update_client.release"), "1\n");
}

// The same from the store's URL: the sample logs the download at each quarter of the bytes of the
// two files that differ, which are all that the server sends of the objects.
TEST_F(StoreCase, SampleManagerUpdatesItselfFromAStoreAtAUrl) {
  useStore("sample");
  const StoreServer server(store_.parent_path());
  const std::string url = server.baseUrl() + "/" + utf8(store_.filename());
  const std::string log = sampleManagerUpdatesFrom(pathOf(url).wstring());
  if (HasFailure()) return;

  const std::uint64_t changed = fixtureText("dist/sample_v2/brox_manager.exe").size() +
                                fixtureText("dist/sample_v2/plugins/sample_plugin.dll").size();
  EXPECT_EQ(server.bytesServed("/objects/"), changed);
  for (const int percent : {25, 50, 75, 100}) {
    const std::string line = "Brox Manager version 1: downloaded " + std::to_string(percent) +
                             "% of " + std::to_string(changed) + " bytes";
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_NE(log.find("Brox Manager version 1: new release from " + url +
                     " verified and staged, launcher.exe -update started"),
            std::string::npos)
      << log;
  // The download cache is gone once the update is seen done.
  EXPECT_FALSE(exists(".update_client.download")) << "the download cache is still there";
  EXPECT_FALSE(exists(".update_client.download.staged")) << "the staged cache is still there";
}

// How the installed release 2 is put back to release 1.
enum class PutBack { rollback, downgrade };

class PutBackCase : public StoreCase, public ::testing::WithParamInterface<PutBack> {};

// Release 2, staged from the store and installed by the launcher, is put back to release 1: by a
// rollback after its run failed on a file that another program holds, or by a downgrade after it
// finished. Once the next start has seen that, release 1 is the installed one and release 2 is
// not offered again, by the check or by the staging; release 3 is.
TEST_P(PutBackCase, UndoneReleaseIsOfferedNoMoreUntilAHigherOne) {
  const PutBack way = GetParam();
  useStore("base");
  const Installation installation = open();
  {
    std::optional<HeldFile> held;
    if (way == PutBack::rollback) held.emplace(at("plugins/sample_plugin.dll"), "readwrite");
    const UcStoreCheck staged = stage(options());
    ASSERT_TRUE(staged.error.ok()) << ucErrorText(staged.error);
    ASSERT_TRUE(staged.has_update);
    // The release that the backup puts back, and the release of its update.
    EXPECT_EQ(read("backup/.update_client.release"), "1\t2\n");
    (void)runUpdate();
    const UcAtStart start = ucAtStart(installation.get());
    ASSERT_TRUE(start.error.ok()) << ucErrorText(start.error);
    if (way == PutBack::rollback) {
      ASSERT_TRUE(start.rollback_possible);
      const UcStarted started = ucRollback(installation.get(), {"brox_manager.exe"});
      ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
    } else {
      EXPECT_EQ(read("brox_manager.exe"), fixtureText("dist/v2/brox_manager.exe"));
      const UcStarted started = ucDowngrade(installation.get(), {"brox_manager.exe"});
      ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
    }
    ASSERT_NO_FATAL_FAILURE(awaitPutBack());
  }
  EXPECT_EQ(read("brox_manager.exe"), fixtureText("dist/v1/brox_manager.exe"));
  EXPECT_EQ(read("plugins/sample_plugin.dll"), fixtureText("dist/v1/plugins/sample_plugin.dll"));
  const UcAtStart after = ucAtStart(installation.get());
  ASSERT_TRUE(after.error.ok()) << ucErrorText(after.error);

  const UcStoreCheck checked = check(options());
  ASSERT_TRUE(checked.error.ok()) << ucErrorText(checked.error);
  EXPECT_FALSE(checked.has_update);
  EXPECT_EQ(checked.release, 2u);
  EXPECT_EQ(checked.installed_release, 1u);
  EXPECT_EQ(checked.not_offered, UC_NOT_OFFERED_ROLLED_BACK);
  const std::map<std::string, std::string> before = treeWithContents({"launcher.exe"});
  const UcStoreCheck staged = stage(options());
  ASSERT_TRUE(staged.error.ok()) << ucErrorText(staged.error);
  EXPECT_FALSE(staged.has_update);
  EXPECT_EQ(treeWithContents({"launcher.exe"}), before);

  useStore("base3");
  const UcStoreCheck higher = check(options());
  ASSERT_TRUE(higher.error.ok()) << ucErrorText(higher.error);
  EXPECT_TRUE(higher.has_update);
  EXPECT_EQ(higher.release, 3u);
  EXPECT_EQ(higher.installed_release, 1u);
  EXPECT_EQ(higher.not_offered, UC_NOT_OFFERED_NONE);
}

INSTANTIATE_TEST_SUITE_P(Ways, PutBackCase,
                         ::testing::Values(PutBack::rollback, PutBack::downgrade),
                         [](const ::testing::TestParamInfo<PutBack>& info) {
                           return info.param == PutBack::rollback ? "Rollback" : "Downgrade";
                         });

// A backup that no staging from a store kept records no release: its downgrade sets nothing back,
// and the installed release stays the application's own.
TEST_F(StoreCase, DowngradeOfABackupWithoutItsReleaseSetsNothingBack) {
  useStore("base");
  write("backup/files", "brox_manager.exe\n");
  write("backup/.update_client.sizes", "12\tbrox_manager.exe\n");
  write("backup/brox_manager.exe", "manager 0.9\n");
  const Installation installation = open();
  const UcStarted started = ucDowngrade(installation.get(), {"brox_manager.exe"});
  ASSERT_TRUE(started.error.ok()) << ucErrorText(started.error);
  ASSERT_NO_FATAL_FAILURE(awaitPutBack());
  EXPECT_EQ(read("brox_manager.exe"), "manager 0.9\n");
  const UcAtStart after = ucAtStart(installation.get());
  ASSERT_TRUE(after.error.ok()) << ucErrorText(after.error);

  const UcStoreCheck checked = check(options(2));
  ASSERT_TRUE(checked.error.ok()) << ucErrorText(checked.error);
  EXPECT_FALSE(checked.has_update);
  EXPECT_EQ(checked.installed_release, 2u);
  EXPECT_EQ(checked.not_offered, UC_NOT_OFFERED_INSTALLED);
  EXPECT_FALSE(exists(".update_client.rolled_back"));
  EXPECT_FALSE(exists(".update_client.restoring"));
}

// The publisher's signatures, made by libcrypto, verify with CNG; the same signature over other
// bytes does not.
TEST_F(StoreCase, PublishersSignatureVerifiesWithCng) {
  const update_client::StoreCrypto crypto;
  ASSERT_TRUE(crypto.error().ok()) << ucErrorText(crypto.error());
  const auto key = update_store::fromHex<64>(publicKey("release"));
  ASSERT_TRUE(key);
  for (const std::string file : {"base/channels/stable", "base/releases/2/manifest"}) {
    const std::string bytes = fixtureText(file);
    const auto signatures = update_store::parseSignatureFile(fixtureText(file + ".sig"));
    ASSERT_TRUE(signatures.ok());
    ASSERT_EQ(signatures.value.size(), 1u);
    const update_store::SignatureBytes& signature = signatures.value[0].signature;
    EXPECT_TRUE(crypto.crypto().verify(*key, bytes, signature)) << file;
    EXPECT_FALSE(crypto.crypto().verify(*key, bytes + "notes\tx\n", signature)) << file;
    update_store::SignatureBytes changed = signature;
    changed[10] ^= 1;
    EXPECT_FALSE(crypto.crypto().verify(*key, bytes, changed)) << file;
  }
}

struct Attack {
  std::string name;
  std::string store;                               // the fixture store that the case changes
  std::string accepted_before;                     // a store checked and accepted first, or ""
  std::function<void(const stdfs::path&)> change;  // applied to the case's copy of `store`
  std::function<void(UcStoreOptions&)> ask;        // what the application asks, when not the usual
  UcCode code;
  // The store's file that uc_error_path names; "object of FILE" for the object of version 2's
  // FILE, which is known only once the fixture stores are made (after the cases are listed).
  std::string path;
  bool stage = false;  // refused by ucStageFromStore, after a check that passes
};

// A failing case names its row.
void PrintTo(const Attack& attack, std::ostream* out) { *out << attack.name; }

void nothing(const stdfs::path&) {}
void usual(UcStoreOptions&) {}

// The object of a file of version 2 in the fixture stores.
std::string objectOf(const std::string& file) {
  const std::string bytes = fixtureText("dist/v2/" + file);
  return "objects/" + ucSha256(bytes.data(), bytes.size());
}

std::string storePath(const std::string& named) {
  const std::string object = "object of ";
  return named.starts_with(object) ? objectOf(named.substr(object.size())) : named;
}

const std::vector<Attack> kAttacks = {
    // A manifest that is not there shows that the channel file's refusal comes first.
    {"ChannelChangedAfterSigning", "base", "",
     [](const stdfs::path& s) {
       edit(s / "channels/stable", "release\t2\n", "release\t3\n");
       stdfs::remove(s / "releases/2/manifest");
     },
     usual, UcCode::store_bad_signature, "channels/stable"},
    {"ManifestSignatureChanged", "base", "",
     [](const stdfs::path& s) {
       const std::string sig = readFile(s / "releases/2/manifest.sig");
       const size_t last = sig.size() - 2;
       std::string changed = sig;
       changed[last] = sig[last] == '0' ? '1' : '0';
       writeFile(s / "releases/2/manifest.sig", changed);
     },
     usual, UcCode::store_bad_signature, "releases/2/manifest"},
    {"ChannelSignedByAnUnknownKey", "base", "",
     [](const stdfs::path& s) {
       copyOver(fixtures() / "stranger/channels/stable.sig", s / "channels/stable.sig");
     },
     usual, UcCode::store_key_not_in_force, "channels/stable"},
    {"StoreOfAnotherRootKey", "stranger", "", nothing, usual, UcCode::store_key_not_in_force,
     "keys/1"},
    // The channel file of before the rotation, signed by the release key that keys/2 retired.
    {"ChannelSignedByARetiredKey", "rotated_before", "rotated", nothing, usual,
     UcCode::store_key_not_in_force, "channels/stable"},
    {"AnotherProduct", "base", "", nothing, [](UcStoreOptions& o) { o.product = "OtherProduct"; },
     UcCode::store_other_product, "keys/1"},
    {"AnotherChannel", "base", "",
     [](const stdfs::path& s) { copySigned(s / "channels/stable", s / "channels/beta"); },
     [](UcStoreOptions& o) { o.channel = "beta"; }, UcCode::store_other_product, "channels/beta"},
    {"OlderThanInstalled", "base", "", nothing, [](UcStoreOptions& o) { o.own_release = 3; },
     UcCode::store_rollback, "channels/stable"},
    {"OlderThanAccepted", "base_v1", "base", nothing, usual, UcCode::store_rollback,
     "channels/stable"},
    {"ExpiredChannel", "expired", "", nothing, usual, UcCode::store_expired, "channels/stable"},
    {"ExpiredManifest", "manifest_expired", "", nothing,
     [](UcStoreOptions& o) { o.own_release = 0; }, UcCode::store_expired, "releases/1/manifest"},
    {"ReplayedKeyStatement", "rotated", "",
     [](const stdfs::path& s) { copySigned(s / "keys/1", s / "keys/2"); }, usual,
     UcCode::store_replayed_statement, "keys/2"},
    {"EntryOutsideTheInstallation", "entry_refused", "", nothing, usual,
     UcCode::store_entry_refused, "releases/2/manifest"},
    {"ChannelOverItsBound", "base", "",
     [](const stdfs::path& s) { append(s / "channels/stable", std::string(70000, 'x')); }, usual,
     UcCode::store_too_large, "channels/stable"},
    {"SignatureFileOverItsBound", "base", "",
     [](const stdfs::path& s) { append(s / "channels/stable.sig", std::string(5000, 'x')); }, usual,
     UcCode::store_too_large, "channels/stable.sig"},
    {"ManifestLargerThanNamed", "base", "",
     [](const stdfs::path& s) { append(s / "releases/2/manifest", "notes\tmore\n"); }, usual,
     UcCode::store_mismatch, "releases/2/manifest"},
    {"ManifestOfAnotherRelease", "base", "",
     [](const stdfs::path& s) { copySigned(s / "releases/1/manifest", s / "releases/2/manifest"); },
     usual, UcCode::store_mismatch, "releases/2/manifest"},
    {"UnknownFormatVersion", "base", "",
     [](const stdfs::path& s) {
       edit(s / "channels/stable", "update-store channel 1\n", "update-store channel 2\n");
     },
     usual, UcCode::store_malformed, "channels/stable"},
    {"ChannelWithoutItsRelease", "base", "",
     [](const stdfs::path& s) { edit(s / "channels/stable", "release\t2\n", ""); }, usual,
     UcCode::store_malformed, "channels/stable"},
    // Version 1's bytes, of the same size, where version 2's object belongs (mix-and-match).
    {"ObjectOfAnotherRelease", "base", "base",
     [](const stdfs::path& s) {
       writeFile(s / pathOf(objectOf("brox_manager.exe")), fixtureText("dist/v1/brox_manager.exe"));
     },
     usual, UcCode::store_mismatch, "object of brox_manager.exe", true},
    {"ObjectLargerThanDeclared", "base", "base",
     [](const stdfs::path& s) {
       append(s / pathOf(objectOf("plugins/sample_plugin.dll")), std::string(100000, 'x'));
     },
     usual, UcCode::store_mismatch, "object of plugins/sample_plugin.dll", true},
};

class StoreAttackCase : public StoreCase, public ::testing::WithParamInterface<Attack> {};

TEST_P(StoreAttackCase, IsRefusedWithItsCodeAndChangesNothing) {
  const Attack& attack = GetParam();
  if (!attack.accepted_before.empty()) (void)accepted(attack.accepted_before);
  useStore(attack.store);
  attack.change(store_);
  UcStoreOptions asked = options();
  attack.ask(asked);
  const std::map<std::string, std::string> before = treeWithContents();
  const UcStoreCheck checked = attack.stage ? stage(asked) : check(asked);
  EXPECT_EQ(checked.error.code, attack.code) << ucErrorText(checked.error);
  EXPECT_EQ(checked.error.path, storePath(attack.path)) << ucErrorText(checked.error);
  EXPECT_EQ(checked.has_update, attack.stage);
  EXPECT_EQ(treeWithContents(), before);
}

INSTANTIATE_TEST_SUITE_P(Attacks, StoreAttackCase, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& info) {
                           return info.param.name;
                         });

// The C interface's own refusals of a check's arguments, before anything is read.
TEST_F(StoreCase, CheckArgumentsAreRefusedBeforeAnythingIsRead) {
  useStore("base");
  const Installation installation = open();
  const std::string root = publicKey("root");
  const char* keys[] = {root.c_str()};
  const char* bad_keys[] = {"00"};
  const std::string store = utf8(store_);
  struct Row {
    const char* what;
    std::function<void(uc_store_options&)> change;
    const char* argument;
  };
  const std::vector<Row> rows = {
      {"no root key", [](uc_store_options& o) { o.root_key_count = 0; }, "root_keys"},
      {"root key not hexadecimal", [&](uc_store_options& o) { o.root_keys = bad_keys; },
       "root_keys"},
      {"no product", [](uc_store_options& o) { o.product = nullptr; }, "product"},
      {"channel with a path", [](uc_store_options& o) { o.channel = "../stable"; }, "channel"},
      {"channel a device", [](uc_store_options& o) { o.channel = "nul"; }, "channel"},
      {"struct too small", [](uc_store_options& o) { o.struct_size = sizeof(size_t); }, "options"},
  };
  const std::map<std::string, std::string> before = treeWithContents();
  for (const Row& row : rows) {
    uc_store_options options = UC_STORE_OPTIONS_INIT;
    options.root_keys = keys;
    options.root_key_count = 1;
    options.product = "BroxManager";
    options.channel = "stable";
    row.change(options);
    for (const auto call : {&uc_check_store, &uc_stage_from_store}) {
      uc_store_check result = UC_STORE_CHECK_INIT;
      uc_error* error = call(reinterpret_cast<uc_installation*>(installation.get()), store.c_str(),
                             &options, &result);
      EXPECT_EQ(uc_error_code(error), UC_INVALID_ARGUMENT) << row.what;
      EXPECT_STREQ(uc_error_path(error), row.argument) << row.what;
      uc_error_free(error);
      uc_store_check_clear(&result);
    }
  }
  // A store folder in UTF-16 with an unpaired surrogate.
  const wchar_t unpaired[] = {L'a', 0xD800, L'\0'};
  uc_store_options options = UC_STORE_OPTIONS_INIT;
  options.root_keys = keys;
  options.root_key_count = 1;
  options.product = "BroxManager";
  options.channel = "stable";
  for (const auto call : {&uc_check_store_w, &uc_stage_from_store_w}) {
    uc_store_check result = UC_STORE_CHECK_INIT;
    uc_error* error =
        call(reinterpret_cast<uc_installation*>(installation.get()), unpaired, &options, &result);
    EXPECT_EQ(uc_error_code(error), UC_INVALID_ARGUMENT);
    EXPECT_STREQ(uc_error_path(error), "store_folder");
    uc_error_free(error);
  }
  EXPECT_EQ(treeWithContents(), before);
}

}  // namespace
}  // namespace e2e
