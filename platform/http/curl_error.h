#pragma once
// The one table from libcurl's result codes to the client's error kinds (http_client.cpp only).
#include <curl/curl.h>

#include "platform/http/http_error.h"

namespace tamsel::platform::http_detail {

// `text` is libcurl's error buffer (may be empty); `osErrno` the system error of a failed connect.
HttpError httpErrorFromCurl(CURLcode code, const char* text, long osErrno);

}  // namespace tamsel::platform::http_detail
