#pragma once
// One request of the HTTP client: what to send, whom to trust, and how long it may take.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/clock.h"

namespace tamsel::platform {

// `del` is DELETE (the word is taken in C++).
enum class HttpMethod { get, post, put, del };
// "GET", "POST", "PUT", "DELETE".
std::string_view httpMethodName(HttpMethod method);
// The method of that name (exact upper-case text), if it is one of the above.
std::optional<HttpMethod> parseHttpMethod(std::string_view name);

// What a 3xx answer does: `follow` takes the Location (to https only, at most 5 hops); `none` hands
// the 3xx with its headers to the caller, who decides.
enum class HttpRedirects { follow, none };

// Whether `text` is an HTTP token (a method or a header name): one or more of the token characters.
bool isHttpToken(std::string_view text);

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  // A method named by somebody else (a service's upload instructions), sent in place of `method`'s
  // name; `method` still says whether a body goes (anything but get). It must be an HTTP token,
  // otherwise the transfer fails with `invalidRequest`.
  std::optional<std::string> methodToken;
  // An https address; plain http (unless allowed below) and other schemes are refused before
  // anything is sent.
  std::string url;
  // Lets this request use plain http: only for a server on the user's own network that speaks no
  // TLS (a media server at http://host:8096), asked for by that server's own client, never by
  // default. An https request still never follows a redirect to http.
  bool allowPlainHttp = false;
  HttpRedirects redirects = HttpRedirects::follow;
  // Sent as given, in this order. A name must be an HTTP token and a value may hold no line break
  // or zero byte; otherwise the transfer fails with `invalidRequest`. "Authorization" and "Cookie"
  // go to the first host only, never to another host a redirect leads to.
  std::vector<std::pair<std::string, std::string>> headers;
  // The body of a POST, PUT or DELETE, sent with its length; a GET carries none. Without a
  // "Content-Type" among the headers none is sent (libcurl would add a form type).
  std::vector<std::uint8_t> body;
  // The longest the transfer may go without a byte in either direction, connecting included (the
  // URL loading system's timeoutInterval, whose default this is).
  Clock::Duration idleTimeout = std::chrono::seconds(60);
  // The longest the whole transfer may take, when given.
  std::optional<Clock::Duration> totalTimeout;
  // A body longer than this ends the transfer with `dataLengthExceedsMaximum`; none of the bytes
  // past the limit reaches the caller.
  std::optional<std::uint64_t> maxBodyBytes;
  // A byte range to ask for, as libcurl's CURLOPT_RANGE takes it ("N-": from byte N to the end). An
  // answer with the whole file (200) is handed over like any other; telling the two apart is the
  // caller's business.
  std::optional<std::string> range;
  // Certificate authorities trusted in place of the system's (tests pass the loopback server's).
  // The certificate chain and the host name are checked either way.
  std::optional<std::filesystem::path> caFile;
};

}  // namespace tamsel::platform
