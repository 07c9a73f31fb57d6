#include "app/settings/settings_navigator.h"

#include <boost/url.hpp>

namespace tamsel::app {

namespace urls = boost::urls;

void SettingsNavigator::navigate(std::string id) {
  target = std::move(id);
  raise();
}

void SettingsNavigator::raise() {
  revision += 1;
  listeners_.tell();
}

bool SettingsNavigator::handle(std::string_view url) {
  // Any program may open such a link: it is taken apart by the URL parser, never by hand, so a
  // port, user info or an escaped item name reads as the standard says.
  auto parsed = urls::parse_uri(url);
  if (!parsed || !parsed->has_authority() || parsed->host() != "settings") return false;

  std::string item;
  for (const auto segment : parsed->segments()) {
    if (segment.empty()) continue;
    if (!item.empty()) item += '/';
    item += segment;
  }
  if (!item.empty()) {
    navigate(std::move(item));
    return true;
  }
  // "+" is a plus here, as the system's own link handling reads it. An empty query holds no "q", and
  // Boost.URL's parameters of an empty query before a fragment ("settings?#top") fail its own
  // assertion, so they are not read.
  const auto params = parsed->encoded_query().empty() ? urls::params_view() : parsed->params(urls::encoding_opts{false, false, false});
  for (const auto param : params) {
    if (param.key != "q") continue;
    if (!param.has_value) break;  // the first "q" has no value
    query = param.value;
    raise();
    return true;
  }
  navigate("audio");
  return true;
}

}  // namespace tamsel::app
