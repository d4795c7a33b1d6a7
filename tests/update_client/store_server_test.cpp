// The test server of the store cases on its own, under Wine: what a client sees on the wire for
// each kind of request and each fault, and what the server logs for it.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "store_server.h"

#include <winhttp.h>

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSize = 1000;

// The bytes of the files served: no two neighbours alike, so that a byte out of place shows.
std::string fileBytes() {
  std::string bytes(kSize, '\0');
  for (std::uint64_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

struct Response {
  int status = 0;
  std::string head;  // the status line and headers, lower case names kept as sent
  std::string body;
  bool closed = false;  // the server closed the connection after the body read
};

// The value of a header in a response's head ("" when absent).
std::string header(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return "";
  const size_t end = head.find("\r\n", at + key.size());
  return head.substr(at + key.size(), end - at - key.size());
}

// How much of the body the client reads.
enum class Read {
  kDeclared,    // Content-Length's worth
  kUntilClose,  // until the server closes (the connection is then closed)
  kPrefix,      // `received` bytes, then makes sure that nothing follows, and closes
  kNone,        // none (HEAD)
};

// An HTTP/1.1 client connection on raw Winsock, which shows what the server sends byte for byte.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : socket_(connectToLocalPort(port)) {}

  void send(const std::string& method, const std::string& target, const std::string& range) {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.empty()) request += "Range: " + range + "\r\n";
    request += "\r\n";
    if (::send(socket_.get(), request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size())) {
      failCase("cannot send: " + describeError(static_cast<DWORD>(WSAGetLastError())));
    }
  }

  Response receive(Read read, std::uint64_t prefix = 0) {
    Response response;
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) failCase("the connection ended before a whole head: \"" + buffer_ + "\"");
    }
    response.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    response.status = std::stoi(response.head.substr(9, 3));
    std::uint64_t want = read == Read::kPrefix ? prefix : 0;
    if (read == Read::kDeclared) want = std::stoull(header(response.head, "Content-Length"));
    if (read == Read::kUntilClose) {
      while (fill()) {
      }
      response.closed = true;
      want = buffer_.size();
    }
    while (buffer_.size() < want) {
      if (!fill())
        failCase("the connection ended after " + std::to_string(buffer_.size()) + " of " +
                 std::to_string(want) + " bytes of the body");
    }
    response.body = buffer_.substr(0, want);
    buffer_.erase(0, want);
    return response;
  }

  // Whether any byte comes within `milliseconds`: a server that holds the connection sends none.
  bool anythingWithin(long milliseconds) {
    if (!buffer_.empty()) return true;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket_.get(), &readable);
    timeval wait{0, milliseconds * 1000};
    return select(0, &readable, nullptr, nullptr, &wait) != 0;
  }

 private:
  bool fill() {
    char received[4096];
    const int size = recv(socket_.get(), received, sizeof received, 0);
    if (size <= 0) return false;
    buffer_.append(received, static_cast<size_t>(size));
    return true;
  }

  platform::UniqueSocket socket_;
  std::string buffer_;
};

// One request of a case and what must come back; later requests go on the same connection while
// the server keeps it open.
struct Exchange {
  std::string target;
  std::string range = "";  // the Range header, none when empty
  int status = 200;
  std::string content_range = "";  // expected; "" for none
  std::string location = "";       // expected, "{base}" standing for the server's base URL
  // Content-Length expected; none for an error's body, whose length is all that is logged.
  std::optional<std::uint64_t> declared = std::nullopt;
  std::uint64_t from = 0;   // where the file's bytes in the body begin
  std::uint64_t slice = 0;  // how many of the body's first bytes are the file's
  Read read = Read::kDeclared;
  std::uint64_t received = 0;  // the body's bytes read, for kUntilClose and kPrefix
  int changed = 0;             // how many of the file's bytes in the body differ
  std::string method = "GET";
  long at_least_ms = 0;  // the response takes at least this long (a trickle)
};

Exchange whole(const std::string& target = "/objects/a") {
  return {.target = target, .declared = kSize, .slice = kSize};
}

const std::string kA = "/objects/a";

// A 206 of objects/a's bytes `first` to `last` for `range`.
Exchange part(const std::string& range, std::uint64_t first, std::uint64_t last) {
  return {.target = kA,
          .range = range,
          .status = 206,
          .content_range = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                           std::to_string(kSize),
          .declared = last - first + 1,
          .from = first,
          .slice = last - first + 1};
}

// `exchange` read until the server closes, which it does after `received` bytes of the body.
Exchange cut(Exchange exchange, std::uint64_t received) {
  exchange.read = Read::kUntilClose;
  exchange.received = received;
  return exchange;
}

// A 416 for `range`, which starts at or past the end of objects/a.
Exchange unsatisfiable(const std::string& range) {
  return {.target = kA,
          .range = range,
          .status = 416,
          .content_range = "bytes */" + std::to_string(kSize),
          .declared = 0};
}

// A 302 to `location`.
Exchange redirected(const std::string& target, const std::string& location) {
  return {.target = target, .status = 302, .location = location, .declared = 0};
}

struct ServerCase {
  std::string name;
  std::vector<std::string> faults;
  std::vector<Exchange> exchanges;
};

// Cases are shown by name, not as bytes.
void PrintTo(const ServerCase& server_case, std::ostream* out) { *out << server_case.name; }

std::string nameOf(const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; }

// A store of two files of the same bytes, objects/a and objects/b, in the case's folder.
class ServedStore : public LauncherCase {
 protected:
  void SetUp() override {
    LauncherCase::SetUp();
    write("store/objects/a", bytes_);
    write("store/objects/b", bytes_);
  }

  const std::string bytes_ = fileBytes();
};

class StoreServerCase : public ServedStore, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(StoreServerCase, AnswersAndLogsEachRequest) {
  const ServerCase& server_case = GetParam();
  const StoreServer server(at("store"), server_case.faults, at("server"));
  std::optional<Connection> connection;
  std::vector<StoreServer::Request> expected_log;
  for (const Exchange& exchange : server_case.exchanges) {
    SCOPED_TRACE(exchange.method + " " + exchange.target + " " + exchange.range);
    if (!connection) connection.emplace(server.port());
    const Clock::time_point start = Clock::now();
    connection->send(exchange.method, exchange.target, exchange.range);
    const Response response = connection->receive(exchange.read, exchange.received);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

    EXPECT_EQ(response.status, exchange.status);
    if (exchange.declared) {
      EXPECT_EQ(header(response.head, "Content-Length"), std::to_string(*exchange.declared));
      EXPECT_EQ(header(response.head, "Accept-Ranges"), "bytes");
    }
    EXPECT_EQ(header(response.head, "Content-Range"), exchange.content_range);
    std::string location = exchange.location;
    if (const size_t base = location.find("{base}"); base != std::string::npos) {
      location.replace(base, 6, server.baseUrl());
    }
    EXPECT_EQ(header(response.head, "Location"), location);
    if (exchange.read == Read::kUntilClose || exchange.read == Read::kPrefix) {
      EXPECT_EQ(response.body.size(), exchange.received);
    }
    const std::uint64_t compared = std::min<std::uint64_t>(exchange.slice, response.body.size());
    int changed = 0;
    for (std::uint64_t i = 0; i < compared; ++i) {
      changed += response.body[i] != bytes_[exchange.from + i];
    }
    EXPECT_EQ(changed, exchange.changed);
    EXPECT_GE(took, exchange.at_least_ms);

    if (exchange.read == Read::kPrefix) {
      // The server holds the connection with nothing more to send until the client closes it.
      EXPECT_FALSE(connection->anythingWithin(300));
      connection.reset();
    }
    if (response.closed) connection.reset();
    expected_log.push_back({exchange.method, exchange.target,
                            exchange.range.empty() ? "-" : exchange.range, exchange.status,
                            response.body.size()});
  }

  const std::vector<StoreServer::Request> logged = server.requests();
  ASSERT_EQ(logged.size(), expected_log.size());
  for (size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE("log line " + std::to_string(i + 1));
    EXPECT_EQ(logged[i].method, expected_log[i].method);
    EXPECT_EQ(logged[i].target, expected_log[i].target);
    EXPECT_EQ(logged[i].range, expected_log[i].range);
    EXPECT_EQ(logged[i].status, expected_log[i].status);
    EXPECT_EQ(logged[i].bytes, expected_log[i].bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StoreServerCase,
    ::testing::Values(
        ServerCase{"WholeFile", {}, {whole(), whole()}},
        ServerCase{
            "HeadSendsTheHeadersOnly",
            {},
            {{.target = kA, .declared = kSize, .read = Read::kNone, .method = "HEAD"}, whole()}},
        ServerCase{"RangeFromAToTheEnd", {}, {part("bytes=100-", 100, 999)}},
        ServerCase{"RangeFromAToB",
                   {},
                   {part("bytes=100-199", 100, 199), part("bytes=999-999", 999, 999)}},
        ServerCase{"RangePastTheEndIsCutAtTheEnd", {}, {part("bytes=900-5000", 900, 999)}},
        ServerCase{"RangeFromTheSizeOnIsNotSatisfiable",
                   {},
                   {unsatisfiable("bytes=1000-"), unsatisfiable("bytes=5000-6000"), whole()}},
        ServerCase{"MissingFileIsNotFound",
                   {},
                   {{.target = "/objects/missing", .status = 404},
                    {.target = "/objects", .status = 404},
                    whole()}},
        ServerCase{"OtherMethodsAreRefused",
                   {},
                   {{.target = kA, .status = 405, .method = "POST"}, whole()}},
        ServerCase{"PathsOutsideTheRootAreRefused",
                   {},
                   {{.target = "/../store/objects/a", .status = 400},
                    {.target = "/objects/../objects/a", .status = 400},
                    {.target = "/%2e%2e/store/objects/a", .status = 400},
                    {.target = "/objects\\a", .status = 400},
                    {.target = "/objects%5ca", .status = 400},
                    {.target = "/C:/Windows/win.ini", .status = 400},
                    {.target = "//objects/a", .status = 400},
                    whole()}},
        ServerCase{"DropSendsHalfTheBodyThenCloses",
                   {"drop:objects/a:1"},
                   {cut(whole(), kSize / 2), whole()}},
        ServerCase{"DropOfARangeSendsHalfOfIt",
                   {"drop:objects/a:0"},
                   {cut(part("bytes=990-", 990, 999), 5), cut(part("bytes=999-", 999, 999), 1)}},
        ServerCase{"StatusAnswersTheCodeForTheFirstRequests",
                   {"status:objects/a:503:2"},
                   {{.target = kA, .status = 503}, {.target = kA, .status = 503}, whole()}},
        ServerCase{"CountZeroAppliesToEveryRequest",
                   {"status:objects/a:500:0"},
                   {{.target = kA, .status = 500},
                    {.target = kA, .status = 500},
                    {.target = kA, .status = 500}}},
        ServerCase{"RuleAppliesOnlyToTargetsThatHoldItsPattern",
                   {"status:objects/a:500:0"},
                   {whole("/objects/b"), {.target = kA, .status = 500}}},
        ServerCase{"EachRequestTakesTheFirstRuleWithACountLeft",
                   {"status:objects/a:503:1", "status:objects/:500:1", "status:a:404:0"},
                   {{.target = kA, .status = 503},
                    {.target = kA, .status = 500},
                    {.target = kA, .status = 404},
                    whole("/objects/b")}},
        ServerCase{"IgnoreRangeSendsTheWholeFile",
                   {"ignore-range:objects/a:1"},
                   {{.target = kA, .range = "bytes=100-", .declared = kSize, .slice = kSize},
                    part("bytes=100-", 100, 999)}},
        ServerCase{"CorruptChangesOneByte",
                   {"corrupt:objects/a:1"},
                   {{.target = kA, .declared = kSize, .slice = kSize, .changed = 1}, whole()}},
        ServerCase{"ExtraDeclaresAndSendsMoreThanTheFile",
                   {"extra:objects/a:7"},
                   {{.target = kA, .declared = kSize + 7, .slice = kSize}}},
        ServerCase{"StallSendsPartOfTheBodyThenHolds",
                   {"stall:objects/a:100"},
                   {{.target = kA,
                     .declared = kSize,
                     .slice = kSize,
                     .read = Read::kPrefix,
                     .received = 100}}},
        // 4,000 bytes a second go out in 200-byte chunks 50 ms apart: the last one 200 ms after
        // the first.
        ServerCase{"RateSpacesTheBody",
                   {"rate:objects/a:4000"},
                   {{.target = kA, .declared = kSize, .slice = kSize, .at_least_ms = 200}}},
        ServerCase{"RedirectChainOfTwo",
                   {},
                   {redirected("/redirect/2/objects/a", "{base}/redirect/1/objects/a"),
                    redirected("/redirect/1/objects/a", "{base}/objects/a"), whole()}},
        ServerCase{"RedirectOfNoHopsLeftGoesToTheFile",
                   {},
                   {redirected("/redirect/0/objects/a", "{base}/objects/a")}},
        ServerCase{"RedirectTakesNoRule",
                   {"status:objects/a:500:1"},
                   {redirected("/redirect/1/objects/a", "{base}/objects/a"),
                    {.target = kA, .status = 500}}},
        ServerCase{"RedirectToAnotherUrl",
                   {},
                   {redirected("/redirect-to/https%3A%2F%2F127.0.0.1%3A1%2Fobjects%2Fa",
                               "https://127.0.0.1:1/objects/a")}}),
    nameOf);

// A stalled response holds its connection while other connections are served.
TEST_F(ServedStore, OtherConnectionsAreServedWhileOneStalls) {
  const StoreServer server(at("store"), {"stall:objects/a:10"}, at("server"));
  Connection stalled(server.port()), other(server.port());
  stalled.send("GET", "/objects/a", "");
  EXPECT_EQ(stalled.receive(Read::kPrefix, 10).status, 200);
  other.send("GET", "/objects/b", "");
  EXPECT_EQ(other.receive(Read::kDeclared).body, bytes_);
  EXPECT_FALSE(stalled.anythingWithin(100));
}

struct CommandLineCase {
  std::string name;
  std::wstring arguments;  // after --root, --ready-file and --log
  DWORD exit_status;
};

void PrintTo(const CommandLineCase& line_case, std::ostream* out) { *out << line_case.name; }

class StoreServerCommandLine : public ServedStore,
                               public ::testing::WithParamInterface<CommandLineCase> {};

// The server ends by itself at the end of its lifetime, having listened, and refuses a command
// line that it does not understand without listening.
TEST_P(StoreServerCommandLine, EndsWithItsStatus) {
  const stdfs::path port = at("port");
  Program server =
      startProgram({.name = "store_server.exe",
                    .application = programFolder() / "store_server.exe",
                    .command_line = L"store_server.exe --root \"" + at("store").wstring() +
                                    L"\" --ready-file \"" + port.wstring() + L"\" --log \"" +
                                    at("requests.log").wstring() + L"\" " + GetParam().arguments});
  EXPECT_EQ(server.finish(), GetParam().exit_status);
  EXPECT_EQ(exists("port"), GetParam().exit_status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StoreServerCommandLine,
    ::testing::Values(CommandLineCase{"LifetimeEnds", L"--lifetime 1", 0},
                      CommandLineCase{"LifetimeEndsWithFaults",
                                      L"--lifetime 1 --fault drop:a:1 --fault status:a:503 "
                                      L"--fault extra:a:7:2 --fault rate:b:100",
                                      0},
                      CommandLineCase{"UnknownFaultKind", L"--lifetime 1 --fault slow:a:1", 2},
                      CommandLineCase{"StatusWithoutCode", L"--lifetime 1 --fault status:a", 2},
                      CommandLineCase{"FaultWithoutPattern", L"--lifetime 1 --fault drop::1", 2},
                      CommandLineCase{"TooManyValues", L"--lifetime 1 --fault drop:a:1:2", 2},
                      CommandLineCase{"RateOfNothing", L"--lifetime 1 --fault rate:a:0", 2},
                      CommandLineCase{"LifetimeOfNothing", L"--lifetime 0", 2},
                      CommandLineCase{"UnknownOption", L"--lifetime 1 --port 80", 2},
                      CommandLineCase{"OptionWithoutValue", L"--lifetime", 2}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

// A connection that the server holds does not hold the server past its lifetime.
TEST_F(ServedStore, LifetimeEndsTheServerThatHoldsAConnection) {
  const stdfs::path port = at("port");
  Program server = startAndAwaitFile(
      {.name = "store_server.exe",
       .application = programFolder() / "store_server.exe",
       .command_line = L"store_server.exe --root \"" + at("store").wstring() +
                       L"\" --ready-file \"" + port.wstring() + L"\" --log \"" +
                       at("requests.log").wstring() + L"\" --lifetime 2 --fault stall:a:10"},
      port, "store_server.exe's port");
  Connection held(static_cast<std::uint16_t>(std::stoul(read("port"))));
  held.send("GET", kA, "");
  EXPECT_EQ(held.receive(Read::kPrefix, 10).body, bytes_.substr(0, 10));
  EXPECT_EQ(server.finish(), 0u);
}

struct InternetKind {
  using Handle = HINTERNET;
  static Handle none() { return nullptr; }
  static void close(Handle handle) { WinHttpCloseHandle(handle); }
};
using UniqueInternet = platform::Owner<InternetKind>;

struct Fetched {
  DWORD status = 0;
  std::string body;
};

// A GET through WinHTTP, which follows redirects by itself; a call that fails fails the case.
Fetched fetch(HINTERNET connection, const std::wstring& target, const std::wstring& headers) {
  const UniqueInternet request(WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                  0));
  if (!request) failCase("WinHTTP cannot open a request: " + describeError(GetLastError()));
  if (!WinHttpSendRequest(request.get(),
                          headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    failCase("WinHTTP cannot send the request: " + describeError(GetLastError()));
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    failCase("WinHTTP receives no response: " + describeError(GetLastError()));
  }
  Fetched fetched;
  DWORD size = sizeof fetched.status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &fetched.status, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    failCase("WinHTTP gives no status: " + describeError(GetLastError()));
  }
  char buffer[4096];
  for (DWORD read = 0;; fetched.body.append(buffer, read)) {
    if (!WinHttpReadData(request.get(), buffer, sizeof buffer, &read)) {
      failCase("WinHTTP cannot read: " + describeError(GetLastError()));
    }
    if (read == 0) return fetched;
  }
}

// As the update client fetches: WinHTTP follows the redirects, asks for a range and then for a
// whole file on the same connection handle.
TEST_F(ServedStore, WinHttpFollowsRedirectsAndGetsARangeAndAWholeFile) {
  const StoreServer server(at("store"), {}, at("server"));
  const UniqueInternet session(WinHttpOpen(L"store_server_e2e", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                           WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  ASSERT_TRUE(session) << describeError(GetLastError());
  // A server that does not answer fails the case with the call that waited, well within its time.
  ASSERT_TRUE(WinHttpSetTimeouts(session.get(), 10000, 10000, 10000, 10000))
      << describeError(GetLastError());
  const UniqueInternet connection(WinHttpConnect(session.get(), L"127.0.0.1", server.port(), 0));
  ASSERT_TRUE(connection) << describeError(GetLastError());

  const Fetched range = fetch(connection.get(), L"/redirect/2/objects/a", L"Range: bytes=100-");
  EXPECT_EQ(range.status, 206u);
  EXPECT_EQ(range.body, bytes_.substr(100));
  const Fetched whole_file = fetch(connection.get(), L"/objects/b", L"");
  EXPECT_EQ(whole_file.status, 200u);
  EXPECT_EQ(whole_file.body, bytes_);

  std::vector<std::string> served;
  for (const StoreServer::Request& request : server.requests()) {
    served.push_back(request.target + " " + std::to_string(request.status));
  }
  EXPECT_EQ(served,
            (std::vector<std::string>{"/redirect/2/objects/a 302", "/redirect/1/objects/a 302",
                                      "/objects/a 206", "/objects/b 200"}));
  EXPECT_EQ(server.bytesServed("/objects/"), 900 + kSize);
}

}  // namespace
}  // namespace e2e
