// The main of the fuzz targets outside the fuzzer: `fuzz_replay TARGET INPUTS...` runs the named target
// once on every file named, or in a folder named, so that the seed corpus and the inputs that once
// failed stay tests of every build.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_target.h"
#include "fuzz/support/replay_target.h"
#include "platform/base/file.h"

namespace tamsel::fuzz {
namespace {

std::map<std::string_view, EntryPoint>& table() {
  static std::map<std::string_view, EntryPoint> targets;
  return targets;
}

}  // namespace

const std::map<std::string_view, EntryPoint>& replayTargets() { return table(); }

ReplayTarget::ReplayTarget(std::string_view name, EntryPoint entry) {
  const bool added = table().emplace(name, entry).second;
  TAMSEL_CHECK(added, "two fuzz targets named " + std::string(name));
}

}  // namespace tamsel::fuzz

int main(int argc, char** argv) {
  const auto& targets = tamsel::fuzz::replayTargets();
  const auto target = argc > 1 ? targets.find(argv[1]) : targets.end();
  if (target == targets.end()) {
    std::fprintf(stderr, "usage: %s TARGET INPUT...; the targets:", argv[0]);
    for (const auto& [name, entry] : targets) std::fprintf(stderr, " %.*s", int(name.size()), name.data());
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path named = argv[i];
    if (std::filesystem::is_directory(named)) {
      for (const auto& entry : std::filesystem::directory_iterator(named)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(named);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const auto& input : inputs) {
    auto bytes = tamsel::platform::readFileBytes(input, tamsel::platform::file_limits::table);
    TAMSEL_CHECK(bytes.has_value(), bytes ? "" : bytes.error().description());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", input.c_str(), bytes->size());
    target->second(bytes->data(), bytes->size());
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
