#pragma once
// Failures of the HTTP client, one kind per case of the URL loading system that the callers tell
// apart, each with that system's (negative) error number, which their log lines print.
#include <string>
#include <string_view>

namespace tamsel::platform {

// The URL loading system's kinds that libcurl on Linux can produce. Its holds for cellular data,
// roaming and calls, and its split of "no such host" from a failed DNS lookup, have no Linux
// counterpart: a failed lookup is always `cannotFindHost`.
enum class HttpErrorKind {
  unknown,                // -1: any other failure of libcurl (out of memory, ...)
  invalidRequest,         // -1: a header the client refuses to send (line break, bad name), a GET with a body
  cancelled,              // -999: cancelled, or stopped by the caller's head or chunk handler
  badURL,                 // -1000
  timedOut,               // -1001: idle or total time-out
  unsupportedURL,         // -1002: a scheme other than https
  cannotFindHost,         // -1003
  cannotConnectToHost,    // -1004
  networkConnectionLost,  // -1005: cut mid-answer, an empty answer, a send or receive error
  httpTooManyRedirects,   // -1007: more than 5 hops
  notConnectedToInternet, // -1009: no route to the network
  badServerResponse,      // -1011: a header line or header count past the client's bounds
  cannotParseResponse,    // -1017
  appTransportSecurityRequiresSecureConnection,  // -1022: plain http, asked for or redirected to
  dataLengthExceedsMaximum,    // -1103: a body past the request's maxBodyBytes
  secureConnectionFailed,      // -1200: TLS handshake or record failure
  serverCertificateUntrusted,  // -1202: chain not trusted, or not issued for the host
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::unknown;
  // What failed: libcurl's own text, or the client's.
  std::string detail;

  // The URL loading system's number for the kind: -999 cancelled, -1001 timed out, ...
  int code() const;
  // The kind's name as written above, "timedOut".
  std::string_view kindName() const;
  // "<kind name> (NSURLError <code>): <detail>", for logs and tests.
  std::string description() const;
  // What a user is shown, in plain words: "the server can't be reached (Failed to connect to …)",
  // libcurl's text in parentheses (without its number) where it says more than the words.
  std::string userText() const;
  bool operator==(const HttpError&) const = default;
};

}  // namespace tamsel::platform
