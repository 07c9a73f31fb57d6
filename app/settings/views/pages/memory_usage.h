#pragma once
// MemoryUsage: how much memory the application and the input method use right now, for the settings'
// memory row. A process's footprint is platform/os's residentFootprint: its resident pages less those it
// shares with other processes (Rss − Shared_Clean − Shared_Dirty of /proc/PID/smaps_rollup), close to
// what that process alone keeps in memory. The input method is the running TamselInput of this
// installation, found through /proc/*/exe and checked as peer_identity checks a peer. sample() touches
// no shared state and may run on any thread; an unreadable figure is 0.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/os/peer_identity.h"

namespace tamsel::app::settings_pages {

struct MemoryUsage {
  uint64_t app = 0;                     // the application's footprint in bytes
  uint64_t cache = 0;                   // what the array buffer cache holds
  std::optional<uint64_t> inputMethod;  // the input method's footprint; none when it does not run

  bool operator==(const MemoryUsage&) const = default;

  static MemoryUsage sample();
  // The same, looking for the program whose manifest in `installation` carries `identifier`.
  static MemoryUsage sample(const platform::Installation& installation, std::string_view identifier);
};

}  // namespace tamsel::app::settings_pages
