#include "platform/http/http_error.h"

namespace tamsel::platform {
namespace {

struct KindEntry {
  std::string_view name;
  int code;
};

struct UserWords {
  std::string_view text;
  bool withDetail;  // libcurl's text helps (which name, address or certificate)
};

KindEntry entry(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::unknown: return {"unknown", -1};
    case HttpErrorKind::invalidRequest: return {"invalidRequest", -1};
    case HttpErrorKind::cancelled: return {"cancelled", -999};
    case HttpErrorKind::badURL: return {"badURL", -1000};
    case HttpErrorKind::timedOut: return {"timedOut", -1001};
    case HttpErrorKind::unsupportedURL: return {"unsupportedURL", -1002};
    case HttpErrorKind::cannotFindHost: return {"cannotFindHost", -1003};
    case HttpErrorKind::cannotConnectToHost: return {"cannotConnectToHost", -1004};
    case HttpErrorKind::networkConnectionLost: return {"networkConnectionLost", -1005};
    case HttpErrorKind::httpTooManyRedirects: return {"httpTooManyRedirects", -1007};
    case HttpErrorKind::notConnectedToInternet: return {"notConnectedToInternet", -1009};
    case HttpErrorKind::badServerResponse: return {"badServerResponse", -1011};
    case HttpErrorKind::cannotParseResponse: return {"cannotParseResponse", -1017};
    case HttpErrorKind::appTransportSecurityRequiresSecureConnection:
      return {"appTransportSecurityRequiresSecureConnection", -1022};
    case HttpErrorKind::dataLengthExceedsMaximum: return {"dataLengthExceedsMaximum", -1103};
    case HttpErrorKind::secureConnectionFailed: return {"secureConnectionFailed", -1200};
    case HttpErrorKind::serverCertificateUntrusted: return {"serverCertificateUntrusted", -1202};
  }
  return {"unknown", -1};
}

UserWords userWords(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::unknown: return {"the request failed", true};
    case HttpErrorKind::invalidRequest: return {"the request could not be sent", true};
    case HttpErrorKind::cancelled: return {"it was stopped", false};
    case HttpErrorKind::badURL: return {"the address is not valid", true};
    case HttpErrorKind::timedOut: return {"the server took too long to answer", false};
    case HttpErrorKind::unsupportedURL: return {"the address is not one Tamsel can open", true};
    case HttpErrorKind::cannotFindHost: return {"the server's name can't be found", true};
    case HttpErrorKind::cannotConnectToHost: return {"the server can't be reached", true};
    case HttpErrorKind::networkConnectionLost: return {"the connection to the server was lost", true};
    case HttpErrorKind::httpTooManyRedirects: return {"the server sent the request on too many times", false};
    case HttpErrorKind::notConnectedToInternet: return {"this computer is not connected to the network", false};
    case HttpErrorKind::badServerResponse: return {"the server's answer was not understood", true};
    case HttpErrorKind::cannotParseResponse: return {"the server's answer could not be read", true};
    case HttpErrorKind::appTransportSecurityRequiresSecureConnection:
      return {"the connection would not be encrypted", true};
    case HttpErrorKind::dataLengthExceedsMaximum: return {"the server's answer is larger than expected", false};
    case HttpErrorKind::secureConnectionFailed: return {"a secure connection to the server could not be made", true};
    case HttpErrorKind::serverCertificateUntrusted: return {"the server's certificate is not trusted", true};
  }
  return {"the request failed", true};
}

// libcurl's text without the " (curl 7)" the client adds for logs.
std::string_view plainDetail(std::string_view detail) {
  if (const auto open = detail.rfind(" (curl "); open != std::string_view::npos && detail.ends_with(')'))
    detail = detail.substr(0, open);
  return detail;
}

}  // namespace

int HttpError::code() const { return entry(kind).code; }

std::string_view HttpError::kindName() const { return entry(kind).name; }

std::string HttpError::description() const {
  return std::string(kindName()) + " (NSURLError " + std::to_string(code()) + "): " + detail;
}

std::string HttpError::userText() const {
  const auto words = userWords(kind);
  const auto shown = plainDetail(detail);
  if (!words.withDetail || shown.empty()) return std::string(words.text);
  return std::string(words.text) + " (" + std::string(shown) + ")";
}

}  // namespace tamsel::platform
