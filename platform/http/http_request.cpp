#include "platform/http/http_request.h"

namespace tamsel::platform {

bool isHttpToken(std::string_view text) {
  constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && marks.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string_view httpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::del: return "DELETE";
  }
  return "GET";
}

std::optional<HttpMethod> parseHttpMethod(std::string_view name) {
  for (HttpMethod method : {HttpMethod::get, HttpMethod::post, HttpMethod::put, HttpMethod::del}) {
    if (httpMethodName(method) == name) return method;
  }
  return std::nullopt;
}

}  // namespace tamsel::platform
