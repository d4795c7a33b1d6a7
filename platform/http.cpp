/*
 * Makes HTTP GET requests over WinHTTP in blocking steps. openHttpSession creates the session,
 * sendHttpGet opens a connection and a request in the exchange and fills in its response from the
 * status and headers, and readHttpBody is then called repeatedly for the body. A failed step
 * returns the WinHTTP function's name with its error number, which httpErrorMessage puts into
 * words. Redirects are not followed: the caller gets the status and the location.
 */
#include "http.h"

#include <algorithm>
#include <memory>

#include "message_text.h"
#include "text.h"

namespace platform {
namespace {

constexpr wchar_t kUserAgent[] = L"update_client/1";

// Call it straight after the function that failed, before another call can replace the thread's
// last error.
HttpFailure failed(const char* function) { return {function, GetLastError()}; }

// 0 stands for no limit, which WinHTTP takes as -1.
int timeout(std::uint32_t ms) { return ms == 0 ? -1 : static_cast<int>(ms); }

HttpFailure setTimeouts(HINTERNET handle, const HttpTimeouts& timeouts) {
  // Name resolution counts toward the connection's time.
  if (!WinHttpSetTimeouts(handle, timeout(timeouts.connect_ms), timeout(timeouts.connect_ms),
                          timeout(timeouts.stall_ms), timeout(timeouts.stall_ms))) {
    return failed("WinHttpSetTimeouts");
  }
  return {};
}

// A header's value, "" when the response has none.
std::string header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  // Asked without a buffer, the call is meant to fail and give the size in bytes, NUL included. A
  // value of "1234" gives 10, so five characters are reserved; the second call sets the size to 8,
  // without the NUL, and the text is cut to four.
  WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return toUtf8(value);
}

// Sets *value only when the header is a plain decimal number; a missing header, a sign or a space
// gives false.
bool numberHeader(HINTERNET request, DWORD query, std::uint64_t* value) {
  const std::string text = header(request, query);
  // Nineteen digits stay below 10^19, which 64 bits can hold, so the sum cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  *value = number;
  return true;
}

}  // namespace

HttpFailure openHttpSession(const HttpTimeouts& timeouts, UniqueInternet* session) {
  // The system's proxy settings, as the user's browser has them; before Windows 8.1 the
  // WinHTTP settings (netsh winhttp).
  session->reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  // A system that does not know the automatic proxy type refuses the first call, so the older type
  // is tried before giving up.
  if (!*session) {
    session->reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!*session) return failed("WinHttpOpen");
  return setTimeouts(session->get(), timeouts);
}

HttpFailure sendHttpGet(HINTERNET session, const HttpTarget& target, std::uint64_t range_start,
                        const HttpTimeouts& timeouts, HttpExchange* exchange) {
  // An exchange may be used again: the old request is let go before the connection it was opened
  // on is replaced.
  exchange->request.reset();
  exchange->connection.reset(WinHttpConnect(session, target.host.c_str(), target.port, 0));
  if (!exchange->connection) return failed("WinHttpConnect");
  exchange->request.reset(WinHttpOpenRequest(
      exchange->connection.get(), L"GET", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, target.https ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET request = exchange->request.get();
  if (request == nullptr) return failed("WinHttpOpenRequest");
  // A request inherits the session's timeouts; setting them here lets each GET have its own.
  if (HttpFailure failure = setTimeouts(request, timeouts); !failure.ok()) return failure;
  DWORD disable = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof disable)) {
    return failed("WinHttpSetOption");
  }
  std::wstring headers;
  // The bytes as stored: a proxy or server that compresses them would change what is counted.
  headers += L"Accept-Encoding: identity\r\n";
  // A start of 1000 asks for "bytes=1000-", from that byte to the end. A server may ignore the
  // header and send the whole, so the status tells which of the two came.
  if (range_start > 0) headers += L"Range: bytes=" + std::to_wstring(range_start) + L"-\r\n";
  if (!WinHttpSendRequest(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return failed("WinHttpSendRequest");
  }
  if (!WinHttpReceiveResponse(request, nullptr)) return failed("WinHttpReceiveResponse");
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return failed("WinHttpQueryHeaders");
  }
  HttpResponse& response = exchange->response;
  // Cleared first, so that a header missing now does not show the value of an earlier response.
  response = {};
  response.status = status;
  response.has_length =
      numberHeader(request, WINHTTP_QUERY_CONTENT_LENGTH, &response.content_length);
  response.content_range = header(request, WINHTTP_QUERY_CONTENT_RANGE);
  response.location = header(request, WINHTTP_QUERY_LOCATION);
  return {};
}

HttpFailure readHttpBody(HINTERNET request, char* buffer, std::uint32_t capacity,
                         std::uint32_t* read) {
  // Only what has come: a read of more waits until its buffer is full, and a trickle would
  // never be seen to be one.
  DWORD available = 0;
  // Waits until some data has come; 0 available after a success means that the body has ended, and
  // *read is then 0.
  if (!WinHttpQueryDataAvailable(request, &available)) return failed("WinHttpQueryDataAvailable");
  DWORD got = 0;
  // With 50000 bytes available and a capacity of 16384, 16384 are read and the rest stays for the
  // next calls.
  if (available > 0 &&
      !WinHttpReadData(request, buffer, std::min<DWORD>(available, capacity), &got)) {
    return failed("WinHttpReadData");
  }
  *read = got;
  return {};
}

std::string httpErrorMessage(std::uint32_t error) {
  // WinHTTP's own errors have their texts in winhttp.dll, not in the system's table, so only
  // numbers in its range are looked up there.
  if (error < WINHTTP_ERROR_BASE || error > WINHTTP_ERROR_LAST) return systemMessage(error);
  // The handle adds no reference to the module, so it must not be freed.
  const HMODULE module = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      module, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(buffer);
  // When the module gives no text, the general lookup still supplies a message.
  if (length == 0) return systemMessage(error);
  return tidySystemMessage(toUtf8(std::wstring_view(buffer, length)));
}

}  // namespace platform
