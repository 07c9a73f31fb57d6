#pragma once
// QuickConnectLink: a Quick Connect request handed to a device that is already signed in: one https
// link to the product's web site, path "/tv", whose fragment carries the server's address, its id and
// name, and the code (a fragment, so a browser that opens the link never sends them to the web host).
//
// A link is outside input: reading one gives a server and a code and sends nothing. Approving the
// code (JellyfinSessionCalls::authorizeQuickConnect) is the host's call, after it has shown the user
// the server and the code and the user agreed.
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::player {

struct QuickConnectLink {
  std::string server;  // the media server's base address
  std::optional<std::string> serverId{};
  std::optional<std::string> serverName{};
  std::string code;  // the Quick Connect code to approve

  bool operator==(const QuickConnectLink&) const = default;

  // The product's web site (a build setting, TAMSEL_WEB_HOST) and the link's path.
  static std::string_view host();
  static constexpr std::string_view path = "/tv";

  // "https://<host>/tv#s=<server>[&i=<id>][&n=<name>]&c=<code>", each value escaped as a query item
  // and "+" as "%2B".
  std::string url() const;
  // A link of ours: scheme "https", exactly our host, a path beginning with "/tv", and a fragment
  // with a server that parses as a URL and a non-empty code (the first of each name counts).
  static std::optional<QuickConnectLink> fromURL(std::string_view url);
};

}  // namespace tamsel::player
