#include "platform/http/curl_error.h"

#include <cerrno>
#include <string>

namespace tamsel::platform::http_detail {
namespace {

HttpErrorKind kindOf(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_URL_MALFORMAT: return HttpErrorKind::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return HttpErrorKind::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return HttpErrorKind::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return osErrno == ENETUNREACH || osErrno == ENETDOWN ? HttpErrorKind::notConnectedToInternet
                                                           : HttpErrorKind::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timedOut;
    // A body cut short of its announced length, an empty answer, a broken send or receive.
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM: return HttpErrorKind::networkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS: return HttpErrorKind::httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP3: return HttpErrorKind::cannotParseResponse;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return HttpErrorKind::serverCertificateUntrusted;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return HttpErrorKind::secureConnectionFailed;
    case CURLE_FILESIZE_EXCEEDED: return HttpErrorKind::dataLengthExceedsMaximum;
    case CURLE_ABORTED_BY_CALLBACK: return HttpErrorKind::cancelled;
    default: return HttpErrorKind::unknown;
  }
}

}  // namespace

HttpError httpErrorFromCurl(CURLcode code, const char* text, long osErrno) {
  std::string detail = text != nullptr && *text != '\0' ? text : curl_easy_strerror(code);
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  return {kindOf(code, osErrno), detail + " (curl " + std::to_string(static_cast<int>(code)) + ")"};
}

}  // namespace tamsel::platform::http_detail
