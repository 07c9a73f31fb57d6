#include "platform/cast/ssdp_reply.h"

#include <algorithm>
#include <cctype>

namespace tamsel::platform::cast {

namespace {

constexpr std::size_t maxHeaderLines = 64;

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A renderer answers a search for its own type, or a later version of it.
bool isRendererTarget(std::string_view target) {
  constexpr std::string_view prefix = "urn:schemas-upnp-org:device:MediaRenderer:";
  if (!target.starts_with(prefix) || target.size() == prefix.size()) return false;
  return std::ranges::all_of(target.substr(prefix.size()), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string mSearchRequest(std::string_view searchTarget, int maxWaitSeconds) {
  const int mx = std::clamp(maxWaitSeconds, 1, 5);
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: " + std::string(ssdpGroup) + ":" + std::to_string(ssdpPort) + "\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: " + std::to_string(mx) + "\r\n"
         "ST: " + std::string(searchTarget) + "\r\n"
         "USER-AGENT: Linux/1 UPnP/1.0 Tamsel/1\r\n\r\n";
}

std::expected<SsdpReply, std::string> parseSsdpReply(std::string_view datagram, std::string_view senderHost) {
  if (datagram.size() > maxSsdpReplyBytes) return std::unexpected(std::string("answer longer than a datagram of SSDP"));
  if (datagram.find('\0') != std::string_view::npos) return std::unexpected(std::string("answer holds a zero byte"));
  std::size_t lines = 0;
  std::string_view rest = datagram;
  const auto nextLine = [&rest]() {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  const std::string_view status = nextLine();
  if (!(status.starts_with("HTTP/1.1 200") || status.starts_with("HTTP/1.0 200"))) {
    return std::unexpected(std::string("not a 200 answer"));
  }
  std::string_view location, target, usn, server;
  while (!rest.empty()) {
    const std::string_view line = nextLine();
    if (line.empty()) break;
    if (++lines > maxHeaderLines) return std::unexpected(std::string("more than 64 header lines"));
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (sameLetters(name, "LOCATION")) location = value;
    else if (sameLetters(name, "ST")) target = value;
    else if (sameLetters(name, "USN")) usn = value;
    else if (sameLetters(name, "SERVER")) server = value;
  }
  if (!isRendererTarget(target)) return std::unexpected(std::string("not a MediaRenderer's answer"));
  const auto parsed = parseUpnpURL(location);
  if (!parsed) return std::unexpected(std::string("LOCATION is not an http address with an IPv4 host"));
  if (parsed->host != senderHost) {
    return std::unexpected("LOCATION names " + parsed->host + ", not the answering " + std::string(senderHost));
  }
  return SsdpReply{*parsed, std::string(usn), std::string(server)};
}

}  // namespace tamsel::platform::cast
