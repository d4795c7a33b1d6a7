// store_server.exe serving a release store to a case over HTTP on 127.0.0.1, and what it served.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "program.h"
#include "unique_socket.h"

namespace e2e {

// A TCP connection to 127.0.0.1:`port`; none there fails the case at once.
platform::UniqueSocket connectToLocalPort(std::uint16_t port);

class StoreServer {
 public:
  // A line of the server's log.
  struct Request {
    std::string method;
    std::string target;  // as the client sent it
    std::string range;   // the Range header as sent, "-" when none
    int status = 0;
    std::uint64_t bytes = 0;  // of the body, actually sent
  };

  // Clears the proxy variables (clearProxyVariables), then starts store_server.exe (beside the test
  // program) serving the folder `root` with the rules `faults` (each as --fault takes it:
  // "drop:objects/:1"), its ready file and log in `folder`, made afresh (when empty, a folder of
  // its own beside the cases' folders), and waits until it listens. Its lifetime outlasts the case.
  explicit StoreServer(const stdfs::path& root, const std::vector<std::string>& faults = {},
                       const stdfs::path& folder = {});
  // Ends the server (TerminateProcess) and waits until it is gone.
  ~StoreServer();
  StoreServer(const StoreServer&) = delete;
  StoreServer& operator=(const StoreServer&) = delete;

  // Removes http_proxy, https_proxy, all_proxy and no_proxy, in lower and upper case, from the
  // process's environment (the system's and the C runtime's copy), so that a transfer to
  // 127.0.0.1 goes there directly.
  static void clearProxyVariables();

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", without a final slash.
  std::string baseUrl() const;
  // The log's lines, once no request is under way: a response that the client has read whole may
  // not be logged yet, so this first waits (within the case's time) until the server has logged
  // every request that it has begun.
  std::vector<Request> requests() const;
  // The body bytes sent for the requests whose target holds `pattern` (every request for "").
  std::uint64_t bytesServed(const std::string& pattern = "") const;
  const stdfs::path& logFile() const { return log_; }

 private:
  int requestsUnderWay() const;

  stdfs::path folder_;
  stdfs::path log_;
  Program program_;
  std::uint16_t port_ = 0;
};

}  // namespace e2e
