// The HTTP/1.1 server of a release store for the tests and the demo: it serves the files below a
// folder on 127.0.0.1, with ranges and keep-alive, and misbehaves on request as real servers and
// networks do.
//   store_server --root FOLDER --ready-file FILE --log FILE [--lifetime SECONDS] [--fault RULE]...
// It listens on a port that the system picks and writes that port (one decimal line) to FILE, under
// a temporary name then renamed. It exits by itself after SECONDS (120 when not given).
// The log gets one line per request when its response is over (or cut): method, target, the range
// asked ("-" when none), status and the body bytes actually sent, separated by TABs.
// A RULE is KIND:PATTERN[:VALUE][:COUNT]; it applies to the requests for existing files whose
// target holds PATTERN, the first COUNT of them (0 or none: every one), and each request takes the
// first rule that applies and has a count left:
//   drop:PATTERN[:N]             the headers and half the body (at least 1 byte), then a close
//   status:PATTERN:CODE[:N]      CODE with a short body
//   ignore-range:PATTERN[:N]     200 with the whole file, whatever range was asked
//   corrupt:PATTERN[:N]          the right length with one byte of the body changed
//   extra:PATTERN:K[:N]          K bytes of junk declared and sent after the body
//   stall:PATTERN:BYTES[:N]      the headers and BYTES of the body, then nothing until the client
//                                closes or the lifetime ends
//   rate:PATTERN:BPS[:N]         the body at BPS bytes a second, in small chunks evenly spaced
// Paths rather than rules: /redirect/K/REST answers 302 to /redirect/K-1/REST, and /redirect/1/REST
// (and /redirect/0/REST) to /REST, so that a base URL .../redirect/K/store costs K hops a file;
// /redirect-to/URL (percent-encoded) answers 302 to URL. GET /.server/busy answers how many
// requests are under way and not yet logged; it is neither logged nor counted.
// Exit status: 0 at the end of the lifetime, 2 bad arguments, 3 cannot listen, 4 cannot write the
// ready file or the log; the reason of 3 and 4 goes to standard error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "text.h"
#include "unique_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class FaultKind { kDrop, kStatus, kIgnoreRange, kCorrupt, kExtra, kStall, kRate };

struct Fault {
  FaultKind kind = FaultKind::kDrop;
  std::string pattern;
  std::uint64_t value = 0;  // the code, K, BYTES or BPS
  std::uint64_t left = 0;   // requests it still applies to
  bool every = true;
};

struct Settings {
  std::wstring root;
  std::wstring ready_file;
  std::wstring log_file;
  DWORD lifetime_seconds = 120;
  std::vector<Fault> faults;
};

// Shared by the connections' threads, which are never joined: the process ends with its lifetime
// or when a test ends it.
struct Server {
  Settings settings;
  std::string base_url;
  std::mutex lock;  // the faults' counts and the log
  platform::UniqueFile log;
  std::atomic<int> busy{0};
};
Server& server = *new Server;

constexpr size_t kHeadLimit = 64 * 1024;
constexpr size_t kChunk = 64 * 1024;
constexpr std::string_view kBusyPath = "/.server/busy";

std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

std::optional<Fault> parseFault(std::string_view rule) {
  const std::vector<std::string_view> parts = split(rule, ':');
  if (parts.size() < 2 || parts[1].empty()) return std::nullopt;
  struct Known {
    std::string_view name;
    FaultKind kind;
    bool has_value;
  };
  static constexpr Known kKinds[] = {{"drop", FaultKind::kDrop, false},
                                     {"status", FaultKind::kStatus, true},
                                     {"ignore-range", FaultKind::kIgnoreRange, false},
                                     {"corrupt", FaultKind::kCorrupt, false},
                                     {"extra", FaultKind::kExtra, true},
                                     {"stall", FaultKind::kStall, true},
                                     {"rate", FaultKind::kRate, true}};
  const auto known = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const Known& k) { return k.name == parts[0]; });
  if (known == std::end(kKinds)) return std::nullopt;
  Fault fault;
  fault.kind = known->kind;
  fault.pattern = std::string(parts[1]);
  size_t next = 2;
  if (known->has_value) {
    if (parts.size() <= next) return std::nullopt;
    const std::optional<std::uint64_t> value = decimal(parts[next++]);
    if (!value) return std::nullopt;
    fault.value = *value;
  }
  if (parts.size() > next + 1) return std::nullopt;
  if (parts.size() == next + 1) {
    const std::optional<std::uint64_t> count = decimal(parts[next]);
    if (!count) return std::nullopt;
    fault.left = *count;
    fault.every = *count == 0;
  }
  if (fault.kind == FaultKind::kStatus && (fault.value < 100 || fault.value > 599)) {
    return std::nullopt;
  }
  if (fault.kind == FaultKind::kRate && fault.value == 0) return std::nullopt;
  return fault;
}

std::optional<Settings> parseArguments(int argc, wchar_t** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring_view name = argv[i];
    const wchar_t* value = argv[i + 1];
    if (name == L"--root") {
      settings.root = value;
      // Each served path adds its own separator.
      while (!settings.root.empty() &&
             (settings.root.back() == L'\\' || settings.root.back() == L'/')) {
        settings.root.pop_back();
      }
    } else if (name == L"--ready-file") {
      settings.ready_file = value;
    } else if (name == L"--log") {
      settings.log_file = value;
    } else if (name == L"--lifetime") {
      const std::optional<std::uint64_t> seconds = decimal(platform::toUtf8(value));
      if (!seconds || *seconds == 0 || *seconds > 86400) return std::nullopt;
      settings.lifetime_seconds = static_cast<DWORD>(*seconds);
    } else if (name == L"--fault") {
      std::optional<Fault> fault = parseFault(platform::toUtf8(value));
      if (!fault) return std::nullopt;
      settings.faults.push_back(std::move(*fault));
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || settings.root.empty() || settings.ready_file.empty() ||
      settings.log_file.empty()) {
    return std::nullopt;
  }
  return settings;
}

// The first rule for `target` that has a count left, which it then spends.
std::optional<Fault> takeFault(const std::string& target) {
  const std::lock_guard<std::mutex> held(server.lock);
  for (Fault& fault : server.settings.faults) {
    if (target.find(fault.pattern) == std::string::npos) continue;
    if (!fault.every) {
      if (fault.left == 0) continue;
      --fault.left;
    }
    return fault;
  }
  return std::nullopt;
}

void writeLogLine(const std::string& line) {
  const std::lock_guard<std::mutex> held(server.lock);
  DWORD written = 0;
  // Unbuffered: the line is in the file once WriteFile returns.
  WriteFile(server.log.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexDigit(text[i + 1]), low = hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return decoded;
}

enum class Resolved { kPath, kRefused };

// The file below the root that a target names; refused when it could name anything else.
std::pair<Resolved, std::wstring> fileOf(std::string_view target) {
  const size_t query = target.find('?');
  if (query != std::string_view::npos) target = target.substr(0, query);
  const std::optional<std::string> path = percentDecoded(target);
  if (!path || path->empty() || path->front() != '/') return {Resolved::kRefused, {}};
  std::string relative;
  for (const std::string_view segment : split(std::string_view(*path).substr(1), '/')) {
    const bool bad_character = std::any_of(segment.begin(), segment.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == ':';
    });
    if (segment.empty() || segment == "." || segment == ".." || bad_character) {
      return {Resolved::kRefused, {}};
    }
    relative += '\\';
    relative += segment;
  }
  return {Resolved::kPath, server.settings.root + platform::toWide(relative)};
}

struct Request {
  std::string method;
  std::string target;
  std::string range;  // the Range header as given
  bool close = false;
};

std::string lowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The request line and headers, without the blank line; nothing for a malformed one.
std::optional<Request> parseRequest(std::string_view head) {
  const std::vector<std::string_view> lines = split(head, '\n');
  Request request;
  std::string_view first = lines[0];
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  const std::vector<std::string_view> parts = split(first, ' ');
  if (parts.size() != 3 || parts[0].empty() || parts[1].empty()) return std::nullopt;
  if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return std::nullopt;
  request.method = std::string(parts[0]);
  request.target = std::string(parts[1]);
  request.close = parts[2] == "HTTP/1.0";
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string name = lowered(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (name == "range") request.range = std::string(value);
    if (name == "connection" && lowered(value) == "close") request.close = true;
    // A GET or HEAD with a body is not one that a store's client sends.
    if ((name == "content-length" && value != "0") || name == "transfer-encoding") {
      return std::nullopt;
    }
  }
  return request;
}

struct Range {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;
};

// "bytes=A-" or "bytes=A-B"; any other form is not understood and so not honoured.
std::optional<Range> parseRange(std::string_view header) {
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  const std::vector<std::string_view> ends = split(header.substr(kUnit.size()), '-');
  if (ends.size() != 2) return std::nullopt;
  const std::optional<std::uint64_t> first = decimal(trimmed(ends[0]));
  if (!first) return std::nullopt;
  Range range{*first, std::nullopt};
  if (!trimmed(ends[1]).empty()) {
    range.last = decimal(trimmed(ends[1]));
    if (!range.last || *range.last < range.first) return std::nullopt;
  }
  return range;
}

std::string_view reasonOf(std::uint64_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// The bytes that went out before a failure, or all of them.
std::uint64_t sendAll(SOCKET socket, const char* data, std::uint64_t size) {
  std::uint64_t sent = 0;
  while (sent < size) {
    const int part = static_cast<int>(std::min<std::uint64_t>(size - sent, kChunk));
    const int done = send(socket, data + sent, part, 0);
    if (done <= 0) return sent;
    sent += static_cast<std::uint64_t>(done);
  }
  return sent;
}

struct Outcome {
  std::uint64_t status = 0;
  std::uint64_t body_sent = 0;
  bool keep_open = true;
};

std::string head(std::uint64_t status, std::uint64_t content_length, const std::string& more,
                 bool close) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reasonOf(status)) +
                     "\r\nContent-Length: " + std::to_string(content_length) +
                     "\r\nAccept-Ranges: bytes\r\n" + more;
  if (close) text += "Connection: close\r\n";
  return text + "\r\n";
}

// A response whose whole body is given, such as an error's or a redirect's.
Outcome answer(SOCKET socket, const Request& request, std::uint64_t status, const std::string& body,
               const std::string& more = {}) {
  const std::string headers = head(status, body.size(), more, request.close);
  if (sendAll(socket, headers.data(), headers.size()) < headers.size()) return {status, 0, false};
  const std::uint64_t sent =
      request.method == "HEAD" ? 0 : sendAll(socket, body.data(), body.size());
  return {status, sent, !request.close && sent == (request.method == "HEAD" ? 0 : body.size())};
}

// Waits until the client closes the connection (or the process ends with its lifetime).
void awaitClose(SOCKET socket) {
  char scratch[4096];
  while (recv(socket, scratch, sizeof scratch, 0) > 0) {
  }
}

struct Body {
  HANDLE file = nullptr;
  std::uint64_t from = 0;    // in the file
  std::uint64_t length = 0;  // from the file
  std::uint64_t junk = 0;    // after it
  std::optional<std::uint64_t> corrupt_at;
  std::uint64_t rate = 0;  // bytes a second; 0: at once
};

// Sends up to `limit` bytes of the body; gives how many went out.
std::uint64_t sendBody(SOCKET socket, const Body& body, std::uint64_t limit) {
  LARGE_INTEGER offset;
  offset.QuadPart = static_cast<LONGLONG>(body.from);
  if (!SetFilePointerEx(body.file, offset, nullptr, FILE_BEGIN)) return 0;
  // A trickle goes out in twentieths of a second's worth.
  const std::uint64_t chunk =
      body.rate == 0 ? kChunk : std::clamp<std::uint64_t>(body.rate / 20, 1, kChunk);
  const Clock::time_point start = Clock::now();
  std::vector<char> buffer(chunk);
  std::uint64_t sent = 0;
  while (sent < limit) {
    const std::uint64_t size = std::min(chunk, limit - sent);
    std::uint64_t filled = 0;
    while (filled < size && sent + filled < body.length) {
      DWORD read = 0;
      const DWORD want = static_cast<DWORD>(std::min(size - filled, body.length - sent - filled));
      if (!ReadFile(body.file, buffer.data() + filled, want, &read, nullptr) || read == 0) {
        return sent;
      }
      filled += read;
    }
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(filled),
              buffer.begin() + static_cast<std::ptrdiff_t>(size), '#');
    if (body.corrupt_at && *body.corrupt_at >= sent && *body.corrupt_at < sent + size) {
      buffer[*body.corrupt_at - sent] = static_cast<char>(buffer[*body.corrupt_at - sent] ^ 0x5a);
    }
    if (body.rate != 0) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(sent * 1000000 / body.rate));
    }
    const std::uint64_t done = sendAll(socket, buffer.data(), size);
    sent += done;
    if (done < size) return sent;
  }
  return sent;
}

// A file of the store, whole or in part, shaped by the rule the request takes.
Outcome serveFile(SOCKET socket, const Request& request, HANDLE file, std::uint64_t size) {
  const std::optional<Fault> fault = takeFault(request.target);
  const auto is = [&](FaultKind kind) { return fault && fault->kind == kind; };
  if (is(FaultKind::kStatus)) {
    return answer(socket, request, fault->value,
                  "status " + std::to_string(fault->value) + " on request\n");
  }
  const std::optional<Range> range =
      is(FaultKind::kIgnoreRange) ? std::nullopt : parseRange(request.range);
  Body body{file, 0, size, 0, std::nullopt, 0};
  std::uint64_t status = 200;
  std::string more;
  if (range) {
    if (range->first >= size) {
      return answer(socket, request, 416, "",
                    "Content-Range: bytes */" + std::to_string(size) + "\r\n");
    }
    const std::uint64_t last = std::min(range->last.value_or(size - 1), size - 1);
    status = 206;
    body.from = range->first;
    body.length = last - range->first + 1;
    more += "Content-Range: bytes " + std::to_string(body.from) + "-" + std::to_string(last) + "/" +
            std::to_string(size) + "\r\n";
  }
  if (is(FaultKind::kExtra)) body.junk = fault->value;
  if (is(FaultKind::kCorrupt) && body.length > 0) body.corrupt_at = body.length / 2;
  if (is(FaultKind::kRate)) body.rate = fault->value;
  const std::uint64_t declared = body.length + body.junk;
  std::uint64_t limit = request.method == "HEAD" ? 0 : declared;
  if (is(FaultKind::kDrop))
    limit = std::min<std::uint64_t>(limit, std::max<std::uint64_t>(1, declared / 2));
  if (is(FaultKind::kStall)) limit = std::min(limit, fault->value);
  const bool close = request.close || is(FaultKind::kDrop);
  const std::string headers =
      head(status, declared, more + "Content-Type: application/octet-stream\r\n", close);
  if (sendAll(socket, headers.data(), headers.size()) < headers.size()) return {status, 0, false};
  const std::uint64_t sent = sendBody(socket, body, limit);
  if (is(FaultKind::kStall) && sent == limit) awaitClose(socket);
  return {status, sent, !close && !is(FaultKind::kStall) && sent == limit};
}

Outcome redirect(SOCKET socket, const Request& request, const std::string& location) {
  return answer(socket, request, 302, "", "Location: " + location + "\r\n");
}

// The response to one request, by its target: a redirect, a file, or why there is none.
Outcome respond(SOCKET socket, const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    return answer(socket, request, 405, "GET and HEAD only\n", "Allow: GET, HEAD\r\n");
  }
  constexpr std::string_view kRedirect = "/redirect/", kRedirectTo = "/redirect-to/";
  const std::string_view target = request.target;
  if (target.substr(0, kRedirect.size()) == kRedirect) {
    const std::string_view hops_and_rest = target.substr(kRedirect.size());
    const size_t slash = hops_and_rest.find('/');
    const std::optional<std::uint64_t> hops = decimal(hops_and_rest.substr(0, slash));
    if (!hops || slash == std::string_view::npos) {
      return answer(socket, request, 400, "bad redirect\n");
    }
    const std::string rest(hops_and_rest.substr(slash));
    return redirect(
        socket, request,
        server.base_url +
            (*hops <= 1 ? rest : std::string(kRedirect) + std::to_string(*hops - 1) + rest));
  }
  if (target.substr(0, kRedirectTo.size()) == kRedirectTo) {
    const std::optional<std::string> location = percentDecoded(target.substr(kRedirectTo.size()));
    if (!location) return answer(socket, request, 400, "bad redirect\n");
    return redirect(socket, request, *location);
  }
  const auto [resolved, path] = fileOf(target);
  if (resolved == Resolved::kRefused) return answer(socket, request, 400, "refused path\n");
  const platform::UniqueFile file(CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file || !GetFileInformationByHandle(file.get(), &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return answer(socket, request, 404, "no such file\n");
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
  return serveFile(socket, request, file.get(), size);
}

// The next request's head from the connection, what follows it kept in `buffer`; nothing when the
// client has closed or sent too much without one.
std::optional<std::string> readHead(SOCKET socket, std::string& buffer) {
  for (;;) {
    const size_t end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::string head_text = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      return head_text;
    }
    if (buffer.size() > kHeadLimit) return std::nullopt;
    char received[4096];
    const int size = recv(socket, received, sizeof received, 0);
    if (size <= 0) return std::nullopt;
    buffer.append(received, static_cast<size_t>(size));
  }
}

void serveConnection(platform::UniqueSocket socket) {
  std::string buffer;
  for (;;) {
    const std::optional<std::string> head_text = readHead(socket.get(), buffer);
    if (!head_text) return;
    const std::optional<Request> request = parseRequest(*head_text);
    if (request && request->target == kBusyPath) {
      if (!answer(socket.get(), *request, 200, std::to_string(server.busy.load()) + "\n")
               .keep_open) {
        return;
      }
      continue;
    }
    ++server.busy;
    Outcome outcome;
    if (request) {
      outcome = respond(socket.get(), *request);
    } else {
      outcome = answer(socket.get(), Request{"-", "-", "", true}, 400, "malformed request\n");
    }
    const Request& logged = request ? *request : Request{"-", "-", "", true};
    writeLogLine(logged.method + "\t" + logged.target + "\t" +
                 (logged.range.empty() ? "-" : logged.range) + "\t" +
                 std::to_string(outcome.status) + "\t" + std::to_string(outcome.body_sent) + "\n");
    --server.busy;
    if (!outcome.keep_open) return;
  }
}

int failure(int status, const wchar_t* what, const std::wstring& path, DWORD error) {
  std::fwprintf(stderr, L"store_server: cannot %ls %ls: error %lu\n", what, path.c_str(), error);
  return status;
}

int writeReadyFile(const std::wstring& ready_file, std::uint16_t port) {
  const std::wstring temporary = ready_file + L".tmp";
  {
    const platform::UniqueFile file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return failure(4, L"create", temporary, GetLastError());
    const std::string line = std::to_string(port) + "\n";
    DWORD written = 0;
    if (!WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
      return failure(4, L"write", temporary, GetLastError());
    }
  }
  if (!MoveFileExW(temporary.c_str(), ready_file.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return failure(4, L"rename to the ready file", temporary, GetLastError());
  }
  return 0;
}

}  // namespace

// The threads are the system's own: std::thread's start through winpthreads was seen, under
// Wine at a high load, to run a thread's routine with a null argument.
bool startThread(LPTHREAD_START_ROUTINE routine, void* argument) {
  const platform::UniqueObject thread(CreateThread(nullptr, 0, routine, argument, 0, nullptr));
  return static_cast<bool>(thread);
}

DWORD WINAPI connectionThread(void* argument) {
  std::unique_ptr<platform::UniqueSocket> socket(static_cast<platform::UniqueSocket*>(argument));
  serveConnection(std::move(*socket));
  return 0;
}

DWORD WINAPI endAtLifetime(void* argument) {
  Sleep(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(argument)));
  // At once, whatever the other threads hold: no exit handler can wait on them.
  TerminateProcess(GetCurrentProcess(), 0);
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  std::optional<Settings> settings = parseArguments(argc, argv);
  if (!settings) {
    std::fwprintf(stderr,
                  L"usage: store_server --root FOLDER --ready-file FILE --log FILE "
                  L"[--lifetime SECONDS] [--fault KIND:PATTERN[:VALUE][:COUNT]]...\n");
    return 2;
  }
  server.settings = std::move(*settings);
  const DWORD lifetime_ms = server.settings.lifetime_seconds * 1000;
  if (!startThread(&endAtLifetime,
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(lifetime_ms)))) {
    return failure(3, L"start", L"the lifetime's thread", GetLastError());
  }

  server.log.reset(CreateFileW(server.settings.log_file.c_str(), FILE_APPEND_DATA,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!server.log) return failure(4, L"open", server.settings.log_file, GetLastError());

  WSADATA winsock{};
  if (const int error = WSAStartup(MAKEWORD(2, 2), &winsock); error != 0) {
    return failure(3, L"start", L"Winsock", static_cast<DWORD>(error));
  }
  const platform::UniqueSocket listener(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener) return failure(3, L"open", L"a socket", static_cast<DWORD>(WSAGetLastError()));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int address_size = sizeof address;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &address_size) != 0) {
    return failure(3, L"listen on", L"127.0.0.1", static_cast<DWORD>(WSAGetLastError()));
  }
  const std::uint16_t port = ntohs(address.sin_port);
  server.base_url = "http://127.0.0.1:" + std::to_string(port);
  if (const int status = writeReadyFile(server.settings.ready_file, port); status != 0) {
    return status;
  }

  // The listener does not block, and a wait for a connection ends every 100 ms: a connection
  // that has come is taken then even when the wait missed its coming.
  u_long non_blocking = 1;
  if (ioctlsocket(listener.get(), FIONBIO, &non_blocking) != 0) {
    return failure(3, L"make non-blocking", L"the listening socket",
                   static_cast<DWORD>(WSAGetLastError()));
  }
  for (;;) {
    platform::UniqueSocket connection(accept(listener.get(), nullptr, nullptr));
    if (!connection) {
      fd_set waiting;
      FD_ZERO(&waiting);
      FD_SET(listener.get(), &waiting);
      timeval pause{0, 100000};
      select(0, &waiting, nullptr, nullptr, &pause);
      continue;
    }
    u_long blocking = 0;
    ioctlsocket(connection.get(), FIONBIO, &blocking);
    // Small heads and chunks go out at once rather than after the client's delayed ACK.
    const BOOL no_delay = TRUE;
    setsockopt(connection.get(), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
               sizeof no_delay);
    auto* served = new platform::UniqueSocket(std::move(connection));
    if (!startThread(&connectionThread, served)) delete served;
  }
}
