// A release store fetched over HTTP end to end under Wine: the project's store server on
// 127.0.0.1 with its faults (tests/helpers/store_server.cpp), WinHTTP's transfers, resumes and
// retries, and an installation left as it was whenever a fetch does not succeed.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "harness.h"
#include "store_fixtures.h"
#include "store_server.h"
#include "update_client.h"
#include "update_client_c.h"

namespace e2e {
namespace {

using Installation = std::unique_ptr<UcInstallation, decltype(&ucClose)>;

// The two files of twenty that release 2 of the store "tenth" changes, and the sum of their sizes.
const std::vector<std::string> kChanged = {"data/file5.bin", "data/file15.bin"};
constexpr std::uint64_t kChangedBytes = 140'000 + 240'000;

// The store's metadata that a check of release 2 reads.
std::uint64_t metadataBytes(const std::string& store) {
  std::uint64_t bytes = 0;
  for (const char* file : {"channels/stable", "keys/1", "releases/2/manifest"}) {
    bytes +=
        fixtureText(store + "/" + file).size() + fixtureText(store + "/" + file + ".sig").size();
  }
  return bytes;
}

class FetchCase : public SampleManagerCase {
 protected:
  void SetUp() override {
    LauncherCase::SetUp();
    StoreServer::clearProxyVariables();
    useInstallationFolder("installation");
    installLauncher();
    for (const auto& entry : stdfs::directory_iterator(fixtures() / "dist" / "tenth_v1")) {
      stdfs::copy(entry.path(), dir() / entry.path().filename(), stdfs::copy_options::recursive);
    }
  }

  Installation open() const { return Installation(ucOpen(utf8(dir())), &ucClose); }

  // Short times, so that a fault ends a case in seconds.
  static UcStoreOptions options() {
    UcStoreOptions options;
    options.root_keys = {publicKey("root")};
    options.product = "BroxManager";
    options.channel = "stable";
    options.own_release = 1;
    options.fetch.connect_timeout_ms = 5000;
    options.fetch.stall_timeout_ms = 3000;
    options.fetch.retries = 2;
    options.fetch.retry_delay_ms = 100;
    return options;
  }

  // Every file of release 1 as it was, and nothing staged.
  void expectReleaseOneUntouched() const {
    for (const auto& entry :
         stdfs::recursive_directory_iterator(fixtures() / "dist" / "tenth_v1")) {
      if (!entry.is_regular_file()) continue;
      const std::string relative =
          utf8(entry.path().lexically_relative(fixtures() / "dist" / "tenth_v1"));
      EXPECT_EQ(read(relative), readFile(entry.path())) << relative;
    }
    EXPECT_FALSE(exists("files_to_update"));
    EXPECT_FALSE(exists(".update_client.staging"));
  }

  // The two changed files staged as release 2 has them.
  void expectReleaseTwoStaged() const {
    for (const std::string& file : kChanged) {
      ASSERT_TRUE(exists("files_to_update/" + file)) << file;
      EXPECT_EQ(read("files_to_update/" + file), fixtureText("dist/tenth_v2/" + file)) << file;
    }
  }
};

// A server's fault, the client's options for it, and what the staging from it gives.
struct FaultRow {
  std::string name;
  std::vector<std::string> faults;
  std::string path = "/tenth";  // the store's URL below the server's
  std::function<void(UcFetchOptions&)> options = [](UcFetchOptions&) {};
  UcCode expected = UcCode::ok;
  // The bound of the body bytes served for objects, in changed bytes; 0 for none.
  double bytes_bound = 0;
  // How many requests the first object took; 0 for any number.
  int first_object_requests = 0;
};

std::ostream& operator<<(std::ostream& out, const FaultRow& row) { return out << row.name; }

class FaultCase : public FetchCase, public testing::WithParamInterface<FaultRow> {};

TEST_P(FaultCase, EndsAsExpectedAndAFailureLeavesTheInstallation) {
  const FaultRow& row = GetParam();
  StoreServer server(fixtures(), row.faults);
  UcStoreOptions given = options();
  row.options(given.fetch);
  const Installation installation = open();
  const UcStoreCheck staged =
      ucStageFromStore(installation.get(), server.baseUrl() + row.path, given);
  EXPECT_EQ(staged.error.code, row.expected) << ucErrorText(staged.error);
  if (row.expected == UcCode::ok) {
    EXPECT_TRUE(staged.has_update);
    expectReleaseTwoStaged();
  } else {
    expectReleaseOneUntouched();
  }
  if (row.bytes_bound > 0) {
    EXPECT_LE(server.bytesServed("/objects/"), row.bytes_bound * kChangedBytes);
  }
  if (row.first_object_requests > 0) {
    std::vector<std::string> objects;
    for (const StoreServer::Request& request : server.requests()) {
      if (request.target.find("/objects/") != std::string::npos) objects.push_back(request.target);
    }
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(std::count(objects.begin(), objects.end(), objects.front()),
              row.first_object_requests);
  }
}

const FaultRow kFaults[] = {
    {.name = "DropsHalfwayThroughAnObject",
     .faults = {"drop:objects/:1"},
     .bytes_bound = 1.0,
     .first_object_requests = 2},
    {.name = "AnswersOne500ThenWell",
     .faults = {"status:objects/:500:1"},
     .first_object_requests = 2},
    {.name = "Answers500EveryTime",
     .faults = {"status:objects/:500:0"},
     .expected = UcCode::fetch_http_status,
     .first_object_requests = 3},
    {.name = "Answers404",
     .faults = {"status:objects/:404:0"},
     .expected = UcCode::fetch_http_status,
     .first_object_requests = 1},
    {.name = "IgnoresTheRange",
     .faults = {"drop:objects/:1", "ignore-range:objects/:0"},
     .bytes_bound = 2.0,
     .first_object_requests = 2},
    {.name = "RedirectsWithinTheBound", .faults = {}, .path = "/redirect/3/tenth"},
    {.name = "RedirectsPastTheBound",
     .faults = {},
     .path = "/redirect/6/tenth",
     .expected = UcCode::fetch_redirect},
    {.name = "RedirectsToAnotherScheme",
     .faults = {},
     .path = "/redirect-to/ftp%3A%2F%2F127.0.0.1%2Ftenth",
     .expected = UcCode::fetch_redirect},
    {.name = "StallsAfterAFewBytes",
     .faults = {"stall:objects/:100"},
     .options = [](UcFetchOptions& o) { o.stall_timeout_ms = 1500; },
     .expected = UcCode::fetch_timeout},
    {.name = "TricklesBelowTheMinimumRate",
     .faults = {"rate:objects/:300"},
     .options =
         [](UcFetchOptions& o) {
           o.min_bytes_per_second = 2000;
           o.rate_window_ms = 1500;
         },
     .expected = UcCode::fetch_timeout},
    {.name = "SendsWrongBytesOnce", .faults = {"corrupt:objects/:1"}, .first_object_requests = 2},
    {.name = "SendsWrongBytesEveryTime",
     .faults = {"corrupt:objects/:0"},
     .expected = UcCode::store_mismatch,
     .first_object_requests = 2},
    {.name = "SendsMoreBytesThanTheDeclaredSize",
     .faults = {"extra:objects/:1000"},
     .expected = UcCode::store_mismatch,
     .first_object_requests = 1},
};

INSTANTIATE_TEST_SUITE_P(Server, FaultCase, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultRow>& info) {
                           return info.param.name;
                         });

// One file in ten changed: only those two objects come, and the bytes served in all are the
// changed files' and the metadata's.
TEST_F(FetchCase, OneFileInTenChangedFetchesThatFileAndTheMetadataOnly) {
  StoreServer server(fixtures());
  const Installation installation = open();
  const UcStoreCheck staged =
      ucStageFromStore(installation.get(), server.baseUrl() + "/tenth", options());
  ASSERT_TRUE(staged.error.ok()) << ucErrorText(staged.error);
  EXPECT_EQ(staged.fetch_count, 2u);
  EXPECT_EQ(staged.fetch_size, kChangedBytes);
  expectReleaseTwoStaged();
  const std::uint64_t metadata = metadataBytes("tenth");
  const std::uint64_t served = server.bytesServed();
  std::cout << "served " << served << " bytes for " << kChangedBytes << " changed bytes and "
            << metadata << " bytes of metadata\n";
  EXPECT_EQ(server.bytesServed("/objects/"), kChangedBytes);
  EXPECT_LE(static_cast<double>(served), 1.05 * static_cast<double>(kChangedBytes + metadata));
}

// The installation's files are hashed once; a file changed since, in its bytes and last-write
// time but not its size, is found again by the next check.
TEST_F(FetchCase, FileChangedSinceTheLastCheckIsFetched) {
  const Installation installation = open();
  const std::string store = utf8(fixtures() / "tenth");
  const UcStoreCheck first = ucCheckStore(installation.get(), store, options());
  ASSERT_TRUE(first.error.ok()) << ucErrorText(first.error);
  EXPECT_EQ(first.fetch_count, 2u);
  ASSERT_TRUE(exists(".update_client.hashes"));

  std::string bytes = read("data/file1.bin");
  bytes[0] = static_cast<char>(bytes[0] ^ 1);
  write("data/file1.bin", bytes);
  const UcStoreCheck second = ucCheckStore(installation.get(), store, options());
  ASSERT_TRUE(second.error.ok()) << ucErrorText(second.error);
  EXPECT_EQ(second.fetch_count, 3u);
  EXPECT_EQ(second.fetch_size, kChangedBytes + bytes.size());
}

// A cancel from the progress callback leaves the installation and keeps what came; the next
// fetch resumes it.
TEST_F(FetchCase, CancelKeepsWhatCameAndTheNextFetchResumes) {
  StoreServer server(fixtures(), {"rate:objects/:400000"});
  const Installation installation = open();
  UcStoreOptions cancelling = options();
  std::uint64_t told_total = 0;
  cancelling.fetch.progress = [&](std::uint64_t done, std::uint64_t total) {
    told_total = total;
    return done >= 100'000;
  };
  const std::string url = server.baseUrl() + "/tenth";
  const UcStoreCheck cancelled = ucStageFromStore(installation.get(), url, cancelling);
  EXPECT_EQ(cancelled.error.code, UcCode::cancelled) << ucErrorText(cancelled.error);
  EXPECT_EQ(told_total, kChangedBytes);
  expectReleaseOneUntouched();
  std::uint64_t kept = 0;
  for (const auto& entry : stdfs::directory_iterator(at(".update_client.download"))) {
    if (entry.path().extension() == ".part") kept += entry.file_size();
  }
  EXPECT_GE(kept, 100'000u);
  const std::uint64_t served_before = server.bytesServed("/objects/");

  std::vector<std::uint64_t> progress;
  UcStoreOptions watching = options();
  watching.fetch.progress = [&](std::uint64_t done, std::uint64_t) {
    progress.push_back(done);
    return false;
  };
  const UcStoreCheck staged = ucStageFromStore(installation.get(), url, watching);
  ASSERT_TRUE(staged.error.ok()) << ucErrorText(staged.error);
  expectReleaseTwoStaged();
  ASSERT_FALSE(progress.empty());
  EXPECT_GE(progress.front(), 100'000u);  // what the cache held counts as done
  EXPECT_EQ(progress.back(), kChangedBytes);
  // Only what the cache lacked came again.
  EXPECT_EQ(server.bytesServed("/objects/") - served_before, kChangedBytes - kept);
}

// The sample manager ended halfway through its download: its next start resumes from the cache,
// installs version 2, and the objects are served about once.
TEST_F(FetchCase, ApplicationEndedHalfwayThroughAFetchResumesAtItsNextStart) {
  installSampleManager();
  const std::uint64_t objects = fixtureText("dist/sample_v2/brox_manager.exe").size() +
                                fixtureText("dist/sample_v2/plugins/sample_plugin.dll").size();
  StoreServer server(fixtures(), {"rate:objects/:600000"});
  const std::string url = server.baseUrl() + "/sample";
  const std::wstring store(url.begin(), url.end());

  Program first = startUpdateFrom(store, "brox_manager.exe -update-from (ended)");
  // Ended once a quarter of the download is in the cache.
  const auto cached = [&] {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : stdfs::directory_iterator(at(".update_client.download"), error)) {
      bytes += entry.file_size(error);
    }
    return bytes;
  };
  while (cached() < objects / 4 && !first.hasEnded() && millisecondsLeftInCase() > 0) Sleep(20);
  ASSERT_FALSE(first.hasEnded()) << (exists("manager.log") ? read("manager.log") : "");
  ASSERT_TRUE(first.endNow());
  EXPECT_FALSE(exists("files_to_update"));

  Program second = startUpdateFrom(store, "brox_manager.exe -update-from");
  EXPECT_EQ(second.finish(), 0u) << (exists("manager.log") ? read("manager.log") : "");
  (void)awaitVersionTwo();
  const std::uint64_t served = server.bytesServed("/objects/");
  std::cout << "served " << served << " bytes of objects for " << objects << "\n";
  EXPECT_LE(static_cast<double>(served), 1.05 * static_cast<double>(objects));
  // Version 2's start saw its update finished and emptied the cache.
  EXPECT_FALSE(exists(".update_client.download"));
  EXPECT_FALSE(exists(".update_client.download.staged"));
}

// The C interface's own refusals of a store's URL and of the new calls' arguments, before
// anything is read or written.
TEST_F(FetchCase, UrlAndArgumentsAreRefusedBeforeAnythingIsFetched) {
  const Installation installation = open();
  uc_installation* c_installation = reinterpret_cast<uc_installation*>(installation.get());
  const std::string root = publicKey("root");
  const char* keys[] = {root.c_str()};
  uc_store_options options = UC_STORE_OPTIONS_INIT;
  options.root_keys = keys;
  options.root_key_count = 1;
  options.product = "BroxManager";
  options.channel = "stable";
  const std::map<std::string, std::string> before = treeWithContents();

  const char* refused_urls[] = {
      "ftp://127.0.0.1/store",        "http://user:secret@127.0.0.1/store",
      "http://127.0.0.1/store?key=1", "http://127.0.0.1/store#top",
      "http://127.0.0.1:0/store",     "https:///store",
  };
  for (const char* url : refused_urls) {
    for (const auto call : {&uc_check_store, &uc_stage_from_store, &uc_fetch_from_store}) {
      uc_store_check result = UC_STORE_CHECK_INIT;
      uc_error* error = call(c_installation, url, &options, &result);
      EXPECT_EQ(uc_error_code(error), UC_INVALID_ARGUMENT) << url;
      const std::string argument = call == &uc_fetch_from_store ? "store" : "store_folder";
      EXPECT_EQ(std::string(uc_error_path(error)), argument) << url;
      uc_error_free(error);
      uc_store_check_clear(&result);
    }
    std::int32_t must_exit = 1;
    uc_error* error = uc_update_from_store(c_installation, url, "BroxManager", "stable", keys, 1, 1,
                                           nullptr, &must_exit);
    EXPECT_EQ(uc_error_code(error), UC_INVALID_ARGUMENT) << url;
    EXPECT_STREQ(uc_error_path(error), "store") << url;
    EXPECT_EQ(must_exit, 0) << url;
    uc_error_free(error);
  }

  // The fetch options' struct too small, on a URL that would otherwise be fetched.
  uc_fetch_options fetch = UC_FETCH_OPTIONS_INIT;
  fetch.struct_size = sizeof(size_t);
  options.fetch = &fetch;
  uc_store_check result = UC_STORE_CHECK_INIT;
  uc_error* error =
      uc_fetch_from_store(c_installation, "http://127.0.0.1:9/store", &options, &result);
  EXPECT_EQ(uc_error_code(error), UC_INVALID_ARGUMENT);
  EXPECT_STREQ(uc_error_path(error), "fetch");
  uc_error_free(error);

  struct Row {
    const char* what;
    uc_installation* installation;
    const char* const* root_keys;
    std::size_t root_key_count;
    bool with_must_exit;
    const char* argument;
  };
  const Row rows[] = {
      {"no installation", nullptr, keys, 1, true, "installation"},
      {"no root key", c_installation, keys, 0, true, "root_keys"},
      {"no must_exit", c_installation, keys, 1, false, "must_exit"},
  };
  for (const Row& row : rows) {
    std::int32_t must_exit = 1;
    error = uc_update_from_store(row.installation, "http://127.0.0.1:9/store", "BroxManager",
                                 "stable", row.root_keys, row.root_key_count, 1, nullptr,
                                 row.with_must_exit ? &must_exit : nullptr);
    EXPECT_EQ(uc_error_code(error), UC_INVALID_ARGUMENT) << row.what;
    EXPECT_STREQ(uc_error_path(error), row.argument) << row.what;
    if (row.with_must_exit) {
      EXPECT_EQ(must_exit, 0) << row.what;
    }
    uc_error_free(error);
  }
  EXPECT_EQ(treeWithContents(), before);
}

}  // namespace
}  // namespace e2e
