#include "player/playback/playlist_url.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

#include "player/session/ascii_text.h"

namespace tamsel::player::playlist_url {
namespace {

constexpr std::string_view kDressed = "file:///tamsel-hls/";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::string dress(std::string_view url) {
  const auto separator = url.find("://");
  if (separator == std::string_view::npos) return std::string(url);
  return std::string(kDressed) + std::string(url.substr(0, separator)) + "/" + std::string(url.substr(separator + 3));
}

std::string undress(std::string_view url) {
  if (!url.starts_with(kDressed)) return std::string(url);
  const std::string_view rest = url.substr(kDressed.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string(url);
  return std::string(rest.substr(0, slash)) + "://" + std::string(rest.substr(slash + 1));
}

std::string resolve(std::string_view base, std::string_view text) {
  Url url(curl_url());
  const std::string baseText(base);
  const std::string relative(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return baseText;
  if (curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return baseText;
  return part(url.get(), CURLUPART_URL).value_or(baseText);
}

std::optional<Origin> origin(std::string_view text) {
  Url url(curl_url());
  const std::string copy(text);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const auto scheme = part(url.get(), CURLUPART_SCHEME);
  const auto host = part(url.get(), CURLUPART_HOST);
  const auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host) return std::nullopt;
  int number = 0;
  if (port) {
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    if (error != std::errc{} || end != port->data() + port->size()) return std::nullopt;
  }
  return Origin{asciiLower(*scheme), asciiLower(*host), number};
}

}  // namespace tamsel::player::playlist_url
