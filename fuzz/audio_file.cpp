// Audio files read through libsndfile (any format it knows), the route of recordings and media files.
// Contract: a file reads whole or fails with a described error; what reads holds frames × channels
// samples; written again as a float WAV it reads back to the same samples, bit for bit.
#include <cstring>

#include "platform/audio_file/audio_file.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = tamsel::platform;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto folder = tamsel::fuzz::freshScratchFolder();
  const auto path = folder / "input.wav";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  const auto audio = platform::AudioFile::readAll(path);
  if (!audio) {
    TAMSEL_CHECK(!audio.error().description().empty(), "a refusal without a description");
    return 0;
  }
  TAMSEL_CHECK(audio->format.channels > 0 &&
                   audio->samples.size() == static_cast<std::size_t>(audio->frames()) * audio->format.channels,
               "samples that are not whole frames");
  const auto copy = folder / "copy.wav";
  if (!platform::writeWAV(copy, *audio, platform::AudioSampleEncoding::float32)) return 0;  // a rate WAV cannot hold
  const auto again = platform::AudioFile::readAll(copy);
  TAMSEL_CHECK(again.has_value(), "a written WAV does not read back");
  TAMSEL_CHECK(again->samples.size() == audio->samples.size() &&
                   (audio->samples.empty() ||
                    std::memcmp(again->samples.data(), audio->samples.data(), audio->samples.size() * 4) == 0),
               "a written WAV reads back other samples");
  return 0;
}
