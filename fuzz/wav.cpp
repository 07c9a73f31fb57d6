// WAV parsing of a whole file in memory. Contract: any bytes parse or fail; no byte past the buffer is
// read; the samples never outnumber what the buffer can hold (two bytes per sample frame at least).
#include "engine/audio/wav_file.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto audio = tamsel::engine::parseWAV({data, size});
  if (!audio) {
    TAMSEL_CHECK(!tamsel::engine::description(audio.error()).empty(), "an error without a description");
    return 0;
  }
  TAMSEL_CHECK(audio->samples.size() * 2 <= size, "more samples than the file has bytes for");
  return 0;
}
