// The golden-vector checks' readers on tiny random towers: a decoder capture replayed and verified, a
// decoder trace read by the MLP stage export, and a session state read from JSON. Contract: no check
// fails and no read leaves its arrays; a malformed file is an error value. The MLP export never writes
// unless it returns a result.
//
// The input: one byte choosing the reader (0 capture, 1 trace, 2 state), then the file's bytes.
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <unistd.h>

#include "tools/engine_check/checks/golden_vectors.h"
#include "tools/engine_check/checks/rewind_golden_state.h"
#include "engine/streaming/tests/tiny_towers.h"
#include "fuzz/support/fuzz_target.h"

namespace {

using tamsel::engine::InferenceService;

// One layer, 64 wide, a vocabulary of 128: the replay's ring and every product stay small.
InferenceService& service() {
  static InferenceService* instance = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("tamsel-golden-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vocab.json") << R"({"a":0,"b":1,"ab":2})";
    auto made = InferenceService::make(tamsel::engine::testing::tinyTowers(64, 128), {.vocab = folder / "vocab.json"},
                                       tamsel::platform::Clock::monotonic());
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    TAMSEL_CHECK(made.has_value(), "the tiny service does not build");
    (*made)->decoder->enableCompiledMLP();
    return made->release();
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::span<const std::uint8_t> file(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto folder = tamsel::fuzz::freshScratchFolder();
      tamsel::fuzz::writeScratchFile(folder / "decoder-0001-append-initial-text-one.safetensors", file);
      const auto verified = tamsel::engine::verifyGoldenDecoderVectors(service(), folder);
      TAMSEL_CHECK(!verified || *verified == 1, "golden files: a verified count that is not the one file");
      TAMSEL_CHECK(!service().decoder->rewindTrace, "golden files: a replay left its trace installed");
      break;
    }
    case 1: {
      const auto folder = tamsel::fuzz::freshScratchFolder();
      tamsel::fuzz::writeScratchFile(folder / "trace.safetensors", file);
      const std::vector<int64_t> layers{0};
      const auto result =
          tamsel::engine::exportGoldenMLPStages(service(), folder / "trace.safetensors", layers, folder / "mlp.safetensors");
      TAMSEL_CHECK(result.has_value() == std::filesystem::exists(folder / "mlp.safetensors"),
                   "golden files: an MLP export wrote without a result, or a result without its file");
      TAMSEL_CHECK(!result || result->comparisons.size() == 7, "golden files: not seven comparisons for one layer");
      break;
    }
    default: {
      const auto state = tamsel::engine::RewindGoldenState::decode(tamsel::fuzz::text(file.data(), file.size()));
      if (state) TAMSEL_CHECK(tamsel::engine::RewindGoldenState::decode(state->json()) == state,
                              "golden files: a state that does not read back as itself");
      break;
    }
  }
  return 0;
}
