#pragma once
// What every fuzz target shares. A target defines
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
// (the libFuzzer entry point, which AFL++'s driver calls, and replay_main.cpp under the target's own
// name) and checks the reader's contract with TAMSEL_CHECK: a failed check aborts, which the fuzzer
// records as a crash.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/check.h"

namespace tamsel::fuzz {

// The largest single allocation the reader may make for this input; a larger one aborts, naming its
// size. The default bounds what a reader of at most 1 MiB of input needs; targets state their own.
inline constexpr std::size_t defaultAllocationLimit = std::size_t{64} << 20;
void limitAllocations(std::size_t bytes);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own (under $TAMSEL_FUZZ_SCRATCH, else /dev/shm when there is one),
// emptied on each call, for readers that take a path.
std::filesystem::path freshScratchFolder();
// Writes bytes to `path`, replacing it. Plain writes: the file lives for one input, so the atomic
// writer's fsyncs would only slow the fuzzer down.
void writeScratchFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Lays one input out as files under `folder`, for readers of whole folders. The input is a run of
// entries, each "\n--- <name>\n" and then the file's bytes up to the next entry; bytes before the first
// entry are ignored. A name is one or two components of [A-Za-z0-9._-] (not "." or ".."), so that a
// file never lands outside the folder; other entries are skipped. Gives the names written.
std::vector<std::string> unpackFolder(std::span<const std::uint8_t> input, const std::filesystem::path& folder);
inline constexpr std::string_view entryMarker = "\n--- ";

}  // namespace tamsel::fuzz
