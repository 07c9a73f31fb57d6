// Media files decoded by FFmpeg to 16 kHz mono floats (`platform::decodeMono16k`), the route of file
// jobs that name a path. Contract: a file decodes or fails with a reason; the samples handed over add
// up to the count returned, and every one is finite.
#include <cmath>

#include "fuzz/support/fuzz_target.h"
#include "platform/audio_file/media_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto path = tamsel::fuzz::freshScratchFolder() / "input.media";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  std::int64_t handed = 0;
  bool finite = true;
  const auto decoded = tamsel::platform::decodeMono16k(path.string(), [&](std::span<const float> samples) {
    handed += static_cast<std::int64_t>(samples.size());
    for (const float sample : samples) finite = finite && std::isfinite(sample);
    return std::expected<void, std::string>{};
  });
  if (!decoded) {
    TAMSEL_CHECK(!decoded.error().reason.empty(), "a refusal without a reason");
    return 0;
  }
  TAMSEL_CHECK(*decoded == handed, "a count other than the samples handed over");
  TAMSEL_CHECK(finite, "a sample that is not finite");
  return 0;
}
