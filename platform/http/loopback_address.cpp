#include "platform/http/loopback_address.h"

#include <boost/url.hpp>

namespace tamsel::platform {

namespace urls = boost::urls;

namespace {

bool loopback(const urls::url_view& url) {
  switch (url.host_type()) {
    case urls::host_type::ipv4: return url.host_ipv4_address().to_bytes()[0] == 127;
    case urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
    case urls::host_type::name: {
      const std::string name = url.host_name();
      return urls::grammar::ci_is_equal(name, "localhost");
    }
    default: return false;
  }
}

}  // namespace

bool isPlainHttpToThisComputer(std::string_view url) {
  const auto parsed = urls::parse_uri(url);
  if (!parsed || parsed->scheme_id() != urls::scheme::http || !parsed->has_authority()) return false;
  // After an authority a path is empty or begins with "/"; Boost.URL 1.81 takes "127.0.0.1.example.org"
  // for the address 127.0.0.1 followed by the path ".example.org".
  const auto path = parsed->encoded_path();
  if (!path.empty() && !path.starts_with('/')) return false;
  return loopback(*parsed);
}

}  // namespace tamsel::platform
