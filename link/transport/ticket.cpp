#include "link/transport/ticket.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "link/transport/percent_text.h"

namespace tamsel::link {

namespace {

constexpr std::string_view scheme = "tamsellink";

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The characters RFC 3986 allows in a URL, with "%" only before two hexadecimal digits.
bool isURLText(std::string_view text) {
  static constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/?#[]";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    } else if (c >= 0x80 || (std::isalnum(c) == 0 && allowed.find(static_cast<char>(c)) == std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

bool schemeMatches(std::string_view text) {
  return text.size() == scheme.size() && std::equal(text.begin(), text.end(), scheme.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

std::optional<int> decimal(std::string_view piece) {
  int value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (piece.empty() || error != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<TamselLinkTicket> TamselLinkTicket::parse(std::string_view text) {
  text = trimSpace(text);
  if (!isURLText(text)) return std::nullopt;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || !schemeMatches(text.substr(0, colon))) return std::nullopt;
  std::string_view rest = text.substr(colon + 1);
  rest = rest.substr(0, rest.find('#'));
  const std::size_t question = rest.find('?');
  const auto id = EndpointID::fromHex(percentDecode(rest.substr(0, question), false));
  if (!id) return std::nullopt;
  TamselLinkTicket ticket(*id, {}, {});
  if (question == std::string_view::npos) return ticket;
  std::string_view query = rest.substr(question + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    if (equals != std::string_view::npos) {
      const std::string name = percentDecode(item.substr(0, equals), false);
      std::string value = percentDecode(item.substr(equals + 1), false);
      if (name == "relay") ticket.relays_.push_back(std::move(value));
      if (name == "addr") ticket.addrs_.push_back(std::move(value));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return ticket;
}

std::string TamselLinkTicket::text() const {
  std::string out = std::string(scheme) + ":" + id_.hex();
  char separator = '?';
  const auto append = [&](std::string_view name, const std::vector<std::string>& values) {
    for (const std::string& value : values) {
      out += separator;
      out += name;
      out += '=';
      out += queryValueEncode(value);
      separator = '&';
    }
  };
  append("relay", relays_);
  append("addr", addrs_);
  return out;
}

bool TamselLinkTicket::isLAN(std::string_view addr) {
  if (addr.starts_with('[')) {
    std::string host(addr.substr(1, addr.find(']') - 1));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host.starts_with("fd") || host.starts_with("fc") || host.starts_with("fe80");
  }
  std::string_view host = addr.substr(0, addr.find(':'));
  std::vector<int> numbers;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view piece = host.substr(0, dot);
    if (const auto value = decimal(piece)) numbers.push_back(*value);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (numbers.size() != 4) return false;
  const int a = numbers[0], b = numbers[1];
  return a == 10 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::vector<std::string> TamselLinkTicket::lanAddrs() const {
  std::vector<std::string> lan;
  std::ranges::copy_if(addrs_, std::back_inserter(lan), [](const std::string& addr) { return isLAN(addr); });
  return lan;
}

TamselLinkTicket TamselLinkTicket::adding(const std::vector<std::string>& addrs) const {
  std::vector<std::string> merged = addrs;
  for (const std::string& addr : addrs_) {
    if (std::ranges::find(addrs, addr) == addrs.end()) merged.push_back(addr);
  }
  return TamselLinkTicket(id_, relays_, std::move(merged));
}

}  // namespace tamsel::link
