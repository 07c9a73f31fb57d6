#include "platform/http/http_error.h"

namespace tamsel::platform {
namespace {

struct KindEntry {
  std::string_view name;
  int code;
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

}  // namespace

int HttpError::code() const { return entry(kind).code; }

std::string_view HttpError::kindName() const { return entry(kind).name; }

std::string HttpError::description() const {
  return std::string(kindName()) + " (NSURLError " + std::to_string(code()) + "): " + detail;
}

}  // namespace tamsel::platform
