#include "platform/http/http_request.h"

namespace tamsel::platform {

std::string_view httpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
  }
  return "GET";
}

}  // namespace tamsel::platform
