#pragma once
// The process's memory footprint, as statistics and settings show it: resident pages less the pages
// it shares with other processes (mostly file-backed: libraries and files mapped by several processes).
// Read from /proc/self/smaps_rollup as `Rss − Shared_Clean − Shared_Dirty` (each "<field>: <n> kB").
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::platform {

// The footprint in bytes; 0 when /proc/self/smaps_rollup cannot be read or lacks a field.
uint64_t residentFootprint();
// The same figure from the text of an smaps_rollup file; nothing when a field is missing or malformed.
std::optional<uint64_t> residentFootprint(std::string_view smapsRollup);

}  // namespace tamsel::platform
