// Local files indexed for their embedded SubRip and WebVTT tracks (`player::EmbeddedSubtitleReader`):
// the demuxer, FFmpeg's subtitle decoders and the ASS event text. Contract: a timeline or a failure
// with a text; cues sorted, each with finite times and start before end, within the budgets.
#include "fuzz/support/fuzz_target.h"
#include "player/playback/embedded_subtitle_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto path = tamsel::fuzz::freshScratchFolder() / "input.mkv";
  tamsel::fuzz::writeScratchFile(path, {data, size});
  auto file = FileByteSource::open(path);
  TAMSEL_CHECK(file.has_value(), "the scratch file does not open");
  const EmbeddedSubtitleReader::Limits limits{.maximumFileBytes = 1 << 20, .maximumReadBytes = 4 << 20,
                                              .maximumPackets = 4096, .maximumPacketBytes = 1 << 16,
                                              .maximumCues = 256, .maximumTextBytes = 1 << 16};
  SubtitleReadCancellation cancellation;
  const auto timeline = EmbeddedSubtitleReader::index(std::make_shared<FileByteSource>(std::move(*file)), std::nullopt,
                                                      limits, cancellation);
  if (!timeline) {
    TAMSEL_CHECK(!description(timeline.error()).empty(), "a failure without a text");
    return 0;
  }
  TAMSEL_CHECK(static_cast<std::int64_t>(timeline->cues.size()) <= limits.maximumCues, "more cues than the budget");
  double previous = -1e300;
  std::int64_t text = 0;
  for (const EmbeddedSubtitleCue& cue : timeline->cues) {
    TAMSEL_CHECK(cue.start < cue.end && cue.start >= previous, "a cue out of order or without length");
    previous = cue.start;
    text += static_cast<std::int64_t>(cue.text.size());
  }
  TAMSEL_CHECK(text <= limits.maximumTextBytes, "more text than the budget");
  return 0;
}
