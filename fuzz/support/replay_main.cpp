// The main of a fuzz target outside the fuzzer: runs the target once on every file named, or in a
// folder named, so that the seed corpus and the inputs that once failed stay tests of every build.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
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
    auto bytes = tamsel::platform::readFileBytes(input);
    TAMSEL_CHECK(bytes.has_value(), bytes ? "" : bytes.error().description());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", input.c_str(), bytes->size());
    LLVMFuzzerTestOneInput(bytes->data(), bytes->size());
  }
  std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
