#pragma once
// MemoryUsage: how much memory the application and the input method use right now, for the settings'
// memory row. The footprint of a process is its resident memory minus its file-backed shared pages
// (/proc/PID/smaps_rollup: Rss - Shared_Clean - Shared_Dirty… as platform/os's residentFootprint reads
// it), close to what the process alone keeps in memory. The input method is this installation's running
// TamselInput. sample() touches no shared state and may run on any thread; an unreadable figure is 0.
#include <cstdint>
#include <optional>

namespace tamsel::app::panes {

struct MemoryUsage {
  uint64_t app = 0;                         // the application's footprint in bytes
  uint64_t cache = 0;                       // what the array buffer cache holds
  std::optional<uint64_t> inputMethod;      // the input method's footprint; none when it does not run

  bool operator==(const MemoryUsage&) const = default;
};

}  // namespace tamsel::app::panes
