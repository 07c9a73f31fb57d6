#include "platform/http/http_error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/http/curl_error.h"

namespace tamsel::platform {
namespace {

// The numbers are those the URL loading system gives its errors, which log lines print.
TEST(HttpError, MapsLibcurlResultsToTheKindsAndNumbersCallersTellApart) {
  struct Case {
    CURLcode code;
    long osErrno;
    HttpErrorKind kind;
    int number;
  };
  const Case cases[] = {
      {CURLE_OPERATION_TIMEDOUT, 0, HttpErrorKind::timedOut, -1001},
      {CURLE_COULDNT_RESOLVE_HOST, 0, HttpErrorKind::cannotFindHost, -1003},
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, HttpErrorKind::cannotConnectToHost, -1004},
      {CURLE_COULDNT_CONNECT, ENETUNREACH, HttpErrorKind::notConnectedToInternet, -1009},
      {CURLE_PARTIAL_FILE, 0, HttpErrorKind::networkConnectionLost, -1005},
      {CURLE_GOT_NOTHING, 0, HttpErrorKind::networkConnectionLost, -1005},
      {CURLE_SEND_ERROR, 0, HttpErrorKind::networkConnectionLost, -1005},
      {CURLE_RECV_ERROR, 0, HttpErrorKind::networkConnectionLost, -1005},
      {CURLE_SSL_CONNECT_ERROR, 0, HttpErrorKind::secureConnectionFailed, -1200},
      {CURLE_PEER_FAILED_VERIFICATION, 0, HttpErrorKind::serverCertificateUntrusted, -1202},
      {CURLE_TOO_MANY_REDIRECTS, 0, HttpErrorKind::httpTooManyRedirects, -1007},
      {CURLE_ABORTED_BY_CALLBACK, 0, HttpErrorKind::cancelled, -999},
      {CURLE_OUT_OF_MEMORY, 0, HttpErrorKind::unknown, -1},
  };
  for (const auto& c : cases) {
    HttpError error = http_detail::httpErrorFromCurl(c.code, "", c.osErrno);
    EXPECT_EQ(error.kind, c.kind) << curl_easy_strerror(c.code);
    EXPECT_EQ(error.code(), c.number) << curl_easy_strerror(c.code);
  }
}

TEST(HttpError, DescriptionNamesKindNumberAndLibcurlsText) {
  HttpError error = http_detail::httpErrorFromCurl(CURLE_OPERATION_TIMEDOUT, "Operation timed out after 5 ms\n", 0);
  EXPECT_EQ(error.description(), "timedOut (NSURLError -1001): Operation timed out after 5 ms (curl 28)");
  EXPECT_EQ(http_detail::httpErrorFromCurl(CURLE_GOT_NOTHING, nullptr, 0).detail,
            std::string(curl_easy_strerror(CURLE_GOT_NOTHING)) + " (curl 52)");
}

// A user reads plain words, never the kind's name or its number; libcurl's text stays where it
// names what failed.
TEST(HttpError, UserTextIsPlainWordsWithLibcurlsTextWhereItHelps) {
  struct Case {
    CURLcode code;
    const char* text;
    long osErrno;
    std::string shown;
  };
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 8096 after 0 ms: Couldn't connect to server", ECONNREFUSED,
       "the server can't be reached (Failed to connect to 127.0.0.1 port 8096 after 0 ms: Couldn't connect to server)"},
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: media.invalid", 0,
       "the server's name can't be found (Could not resolve host: media.invalid)"},
      {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 5 ms", 0, "the server took too long to answer"},
      {CURLE_COULDNT_CONNECT, "", ENETUNREACH, "this computer is not connected to the network"},
      {CURLE_ABORTED_BY_CALLBACK, "", 0, "it was stopped"},
  };
  for (const auto& c : cases) {
    const HttpError error = http_detail::httpErrorFromCurl(c.code, c.text, c.osErrno);
    EXPECT_EQ(error.userText(), c.shown) << error.description();
  }
  EXPECT_EQ((HttpError{HttpErrorKind::cannotConnectToHost, ""}).userText(), "the server can't be reached") << "no empty parentheses";
}

}  // namespace
}  // namespace tamsel::platform
