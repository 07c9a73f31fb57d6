#pragma once
// TamselLinkTicket: the application's reading of a connection ticket, "tamsellink:" + endpoint id +
// `relay` and `addr` query pairs. It keeps relays and addresses as text; the link library checks them
// when it dials (link/quic has the library's own, stricter parser).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/transport/endpoint_id.h"

namespace tamsel::link {

class TamselLinkTicket {
 public:
  TamselLinkTicket(EndpointID id, std::vector<std::string> relays, std::vector<std::string> addrs)
      : id_(std::move(id)), relays_(std::move(relays)), addrs_(std::move(addrs)) {}

  // None when the text (white space around it allowed) is no URL with the scheme "tamsellink" and a
  // 64-digit id of either case. Pairs with other names and names without "=" are passed over.
  static std::optional<TamselLinkTicket> parse(std::string_view text);
  // An address on a private network (10/8, 172.16/12, 192.168/16, 169.254/16, fc/fd/fe80 IPv6);
  // loopback and host names are not.
  static bool isLAN(std::string_view addr);

  const EndpointID& id() const { return id_; }
  const std::vector<std::string>& relays() const { return relays_; }
  const std::vector<std::string>& addrs() const { return addrs_; }

  // Relays first, then addresses; "&", "=" and "+" in values escaped so the library reads them back.
  std::string text() const;
  std::vector<std::string> lanAddrs() const;
  // The same ticket with `addrs` first, then those of its own addresses not among them.
  TamselLinkTicket adding(const std::vector<std::string>& addrs) const;

  bool operator==(const TamselLinkTicket&) const = default;

 private:
  EndpointID id_;
  std::vector<std::string> relays_;
  std::vector<std::string> addrs_;
};

}  // namespace tamsel::link
