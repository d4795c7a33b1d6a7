/*
 * Runs store_server.exe as a child process for a test case and reads back what it served.
 * Constructing a StoreServer empties a folder, starts the program with its port file and log
 * there, and takes the port number from that file once it appears. Later calls reach the server in
 * two ways: a raw socket query asks how many requests are under way, and the log file gives the
 * finished ones. The log is parsed only after that query has answered zero, so the counts of
 * requests and bytes rest on it.
 */
#include "store_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "harness.h"

namespace e2e {
namespace {

// The server must outlast the case that ends it.
constexpr std::chrono::seconds kServerLifetime = kCaseTimeLimit + std::chrono::seconds(20);

stdfs::path freshFolder(const stdfs::path& given) {
  // The process id separates test programs running side by side, and the counter separates the
  // servers within one of them.
  static int servers = 0;
  const stdfs::path folder = !given.empty()
                                 ? given
                                 : programFolder() / L"e2e-cases" /
                                       (L"store-server-" + std::to_wstring(GetCurrentProcessId()) +
                                        L"-" + std::to_wstring(++servers));
  std::error_code ignored;
  // Whatever a given folder held is deleted, so that an earlier run's port file is not taken for
  // this server's. An error here is ignored, while create_directories below throws on failure.
  stdfs::remove_all(folder, ignored);
  stdfs::create_directories(folder);
  return folder;
}

Program startServer(const stdfs::path& folder, const stdfs::path& root,
                    const std::vector<std::string>& faults) {
  StoreServer::clearProxyVariables();
  std::wstring line = L"store_server.exe --root \"" + root.wstring() + L"\" --ready-file \"" +
                      (folder / L"port").wstring() + L"\" --log \"" +
                      (folder / L"requests.log").wstring() + L"\" --lifetime " +
                      std::to_wstring(kServerLifetime.count());
  // Each rule is put between quotation marks without escaping, so it must not hold one itself.
  for (const std::string& fault : faults) line += L" --fault \"" + pathOf(fault).wstring() + L"\"";
  return startAndAwaitFile({.name = "store_server.exe",
                            .application = programFolder() / "store_server.exe",
                            .command_line = line},
                           folder / L"port", "store_server.exe's port");
}

// Splits at each tab and keeps empty fields: "a\t\tb" gives "a", "" and "b", and an empty line
// gives one empty field. The count is thus one more than the number of tabs, which requests()
// relies on.
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    parts.push_back(line.substr(start, tab - start));
  }
  parts.push_back(line.substr(start));
  return parts;
}

}  // namespace

platform::UniqueSocket connectToLocalPort(std::uint16_t port) {
  // Started once for the test program, which ends with it.
  static const int started = [] {
    WSADATA winsock{};
    return WSAStartup(MAKEWORD(2, 2), &winsock);
  }();
  // WSAStartup returns its error code directly. The static keeps that result, so after a failure
  // every later call fails here too.
  if (started != 0) failCase("cannot start Winsock: " + describeError(static_cast<DWORD>(started)));
  platform::UniqueSocket connection(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (!connection ||
      connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    failCase("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
             describeError(static_cast<DWORD>(WSAGetLastError())));
  }
  // A server that stops answering fails the case rather than holding it past its time.
  const DWORD wait_ms = std::min<DWORD>(millisecondsLeftInCase(), 30000);
  for (const int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
    setsockopt(connection.get(), SOL_SOCKET, option, reinterpret_cast<const char*>(&wait_ms),
               sizeof wait_ms);
  }
  return connection;
}

// The initializers run in the order of the members' declaration: the folder must exist before the
// server writes into it, and the port can be read only after startServer has waited for its file.
StoreServer::StoreServer(const stdfs::path& root, const std::vector<std::string>& faults,
                         const stdfs::path& folder)
    : folder_(freshFolder(folder)),
      log_(folder_ / L"requests.log"),
      program_(startServer(folder_, root, faults)) {
  std::string port = readFile(folder_ / L"port");
  while (!port.empty() && port.back() == '\n') port.pop_back();
  port_ = static_cast<std::uint16_t>(std::stoul(port));
}

StoreServer::~StoreServer() {
  try {
    // A destructor must not let an exception out, as that would end the whole test program, so a
    // CaseFailure is recorded as a test failure instead.
    program_.endNow();
  } catch (const CaseFailure& failure) {
    ADD_FAILURE() << failure.what();
  }
}

void StoreServer::clearProxyVariables() {
  for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"all_proxy", L"no_proxy",
                              L"HTTP_PROXY", L"HTTPS_PROXY", L"ALL_PROXY", L"NO_PROXY"}) {
    SetEnvironmentVariableW(name, nullptr);
    _wputenv_s(name, L"");
  }
}

std::string StoreServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

// GET /.server/busy on a connection of its own. Under Wine, with the cases side by side, such a
// query has been seen to get no answer within 30 s once in about a thousand cases: one that gets
// none within 5 s is asked again on a new connection (a note says so), within the case's time.
int StoreServer::requestsUnderWay() const {
  const std::string request =
      "GET /.server/busy HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (int attempt = 1;; ++attempt) {
    const platform::UniqueSocket connection = connectToLocalPort(port_);
    const DWORD wait_ms = 5000;
    // Replaces the longer receive limit set by connectToLocalPort; the send limit stays.
    setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms),
               sizeof wait_ms);
    std::string response;
    int error = 0;
    if (send(connection.get(), request.data(), static_cast<int>(request.size()), 0) !=
        static_cast<int>(request.size())) {
      error = WSAGetLastError();
    } else {
      char received[512];
      int size;
      // The request asks for "Connection: close", so the end of the answer shows as 0; a timeout
      // or an error gives a negative size.
      while ((size = recv(connection.get(), received, sizeof received, 0)) > 0) {
        response.append(received, static_cast<size_t>(size));
      }
      if (size < 0) error = WSAGetLastError();
    }
    const size_t body = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 200 ", 0) == 0 && body != std::string::npos) {
      return std::stoi(response.substr(body + 4));
    }
    const std::string why = "store_server.exe did not say how many requests are under way (try " +
                            std::to_string(attempt) + "): \"" + response + "\", " +
                            (error != 0 ? describeError(static_cast<DWORD>(error)) : "no error") +
                            (program_.hasEnded() ? "; it has ended" : "; it still runs");
    // Checked after the attempt, so the server is asked at least once even when no time is left.
    if (millisecondsLeftInCase() == 0) failCase(why);
    std::printf("note: %s; asking again\n", why.c_str());
    std::fflush(stdout);
  }
}

std::vector<StoreServer::Request> StoreServer::requests() const {
  // The query must not count itself as under way, or this loop would run until the time limit.
  while (requestsUnderWay() != 0) {
    if (millisecondsLeftInCase() == 0) {
      failCase("store_server.exe still had requests under way at the case's time limit");
    }
    Sleep(20);
  }
  std::vector<Request> logged;
  const std::string text = readFile(log_);
  size_t start = 0;
  // Takes only lines ended by a newline; an unfinished last line is left out.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::vector<std::string> parts = fields(text.substr(start, end - start));
    if (parts.size() != 5) failCase("a line of " + utf8(log_) + " without 5 fields");
    logged.push_back({parts[0], parts[1], parts[2], std::stoi(parts[3]), std::stoull(parts[4])});
  }
  return logged;
}

// Every call waits and reads the log anew. Redirects match by their own target: for "/objects/",
// "/redirect/2/objects/a" counts too, adding 0 bytes when its body is empty.
std::uint64_t StoreServer::bytesServed(const std::string& pattern) const {
  std::uint64_t bytes = 0;
  for (const Request& request : requests()) {
    if (request.target.find(pattern) != std::string::npos) bytes += request.bytes;
  }
  return bytes;
}

}  // namespace e2e
