#include "platform/os/resident_footprint.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace tamsel::platform {

namespace {

// The value of "<name>: <n> kB" in bytes.
std::optional<uint64_t> field(std::string_view text, std::string_view name) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, lineEnd - at);
    at = lineEnd + 1;
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    uint64_t kilobytes = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
    if (error != std::errc() || std::string_view(end, line.data() + line.size()) != " kB") return std::nullopt;
    if (kilobytes > UINT64_MAX / 1024) return std::nullopt;
    return kilobytes * 1024;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> residentFootprint(std::string_view smapsRollup) {
  const auto rss = field(smapsRollup, "Rss");
  const auto sharedClean = field(smapsRollup, "Shared_Clean");
  const auto sharedDirty = field(smapsRollup, "Shared_Dirty");
  if (!rss || !sharedClean || !sharedDirty) return std::nullopt;
  const uint64_t shared = *sharedClean + *sharedDirty;
  return *rss > shared ? *rss - shared : 0;
}

uint64_t residentFootprint() {
  std::ifstream file("/proc/self/smaps_rollup");
  if (!file) return 0;
  std::ostringstream text;
  text << file.rdbuf();
  return residentFootprint(text.str()).value_or(0);
}

}  // namespace tamsel::platform
