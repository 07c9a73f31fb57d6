#include "platform/net/service_discovery.h"

#include <cerrno>

namespace tamsel::platform::net {

std::expected<std::vector<std::string>, NetError> txtEntries(std::span<const std::uint8_t> record) {
  std::vector<std::string> entries;
  std::size_t at = 0;
  while (at < record.size()) {
    const std::size_t length = record[at++];
    if (length > record.size() - at) {
      return std::unexpected(NetError{"txt record", "", EINVAL, "entry of " + std::to_string(length) + " bytes runs past the end"});
    }
    entries.emplace_back(reinterpret_cast<const char*>(record.data() + at), length);
    at += length;
  }
  return entries;
}

TxtRecord txtRecord(const std::vector<std::string>& entries) {
  TxtRecord record;
  for (const auto& entry : entries) {
    const std::size_t length = std::min<std::size_t>(entry.size(), 255);
    record.push_back(static_cast<std::uint8_t>(length));
    record.insert(record.end(), entry.begin(), entry.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return record;
}

std::string BrowseState::text() const {
  switch (kind) {
    case Kind::setup: return "setup";
    case Kind::ready: return "ready";
    case Kind::failed: return "failed(" + (error ? error->description() : std::string()) + ")";
    case Kind::cancelled: return "cancelled";
  }
  return {};
}

}  // namespace tamsel::platform::net
