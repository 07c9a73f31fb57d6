#pragma once
// What the server answered: the head (status and headers) that a streamed transfer hands over
// before the body, and the whole response of a buffered one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::platform {

struct HttpResponseHead {
  int status = 0;
  // The address that answered, after any redirects.
  std::string url;
  // The final answer's headers in the order received: names as sent, values as bytes without the
  // white space around them. The client interprets none of them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse : HttpResponseHead {
  std::vector<std::uint8_t> body;
};

}  // namespace tamsel::platform
