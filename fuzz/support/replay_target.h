#pragma once
// The replay program's table of targets. Outside the fuzzer every target is compiled into one program,
// fuzz_replay, its entry point renamed after it (fuzz/CMakeLists.txt), and registers itself here.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

namespace tamsel::fuzz {

using EntryPoint = int (*)(const std::uint8_t* data, std::size_t size);

// Every registered target by name.
const std::map<std::string_view, EntryPoint>& replayTargets();

// Registers a target while the program starts (one static object per target).
struct ReplayTarget {
  ReplayTarget(std::string_view name, EntryPoint entry);
};

}  // namespace tamsel::fuzz
