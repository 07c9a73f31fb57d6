// A file-transcription checkpoint as the engine reads it back (a stored job's checkpoint, or a file
// handed to ASRTranscriptionCheckpoint::load). Contract: any bytes load or give nothing, exactly as
// decoding the text and checking the kind does; a loaded checkpoint writes a document that reads back
// equal and writes the same document again; a state it holds can be resumed: its resume sample is
// in range and one more window, whose step times every carried word, ends in a state or a typed
// failure, never a stop.
#include "engine/file_transcription/model_requirements.h"
#include "engine/file_transcription/transcription_checkpoint.h"
#include "engine/file_transcription/window_scheduler.h"
#include "fuzz/support/fuzz_target.h"
#include "protocol/wire/json_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::engine::FileTranscription;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const auto file = tamsel::fuzz::freshScratchFolder() / "checkpoint.json";
  tamsel::fuzz::writeScratchFile(file, {data, size});

  const auto loaded = ASRTranscriptionCheckpoint::load(file);
  const auto decoded = tamsel::protocol::decodeText<ASRTranscriptionCheckpoint>(tamsel::fuzz::text(data, size));
  const bool ofThisKind = decoded && decoded->kind == ASRTranscriptionCheckpoint::currentKind;
  TAMSEL_CHECK(loaded.has_value() == ofThisKind, "load and decoding disagree");
  if (!loaded) return 0;
  TAMSEL_CHECK(*loaded == *decoded, "load reads another checkpoint than decoding does");

  const auto written = loaded->encoded();
  TAMSEL_CHECK(written.has_value(), "a loaded checkpoint does not write: " + (written ? "" : written.error().description()));
  const auto again = tamsel::protocol::decodeText<ASRTranscriptionCheckpoint>(*written);
  TAMSEL_CHECK(again.has_value(), "a written checkpoint does not read back: " + *written);
  TAMSEL_CHECK(*again == *loaded, "a written checkpoint reads back as another: " + *written);
  TAMSEL_CHECK(again->encoded().value_or("") == *written, "a checkpoint writes two documents");

  // A job resumes only a checkpoint whose identity matches its own, whose rate is 16 kHz.
  if (loaded->identity.sampleRate != ASRAudioContract::sampleRate) return 0;
  TAMSEL_CHECK(loaded->resumeSampleOffset() >= 0, "a resume sample before the audio");
  const ASRWindowSchedulerState& state = loaded->state;
  if (state.isComplete) return 0;
  const ASRWindowScheduler scheduler;
  const std::int64_t total = loaded->identity.totalSampleCount.value_or(loaded->resumeSampleOffset() + 320000);
  if (!scheduler.validate(total, ASRAudioContract::sampleRate)) return 0;
  auto timesTheCarriedWords = [&](const ASRWindowRequest&) -> std::expected<ASRWindowResult, ASRWindowingError> {
    ASRWindowResult result;
    result.prefixWordRanges.assign(static_cast<std::size_t>(state.prefixWordCount),
                                   MediaTimeRange(MediaTime(0, 1000), MediaTime(0, 1000)));
    return result;
  };
  auto next = scheduler.step(state, total, total, ASRAudioContract::sampleRate, timesTheCarriedWords);
  if (next && *next) TAMSEL_CHECK((*next)->nextWindowIndex == state.nextWindowIndex + 1, "a step that ran no window");
  if (!next) TAMSEL_CHECK(!next.error().description().empty(), "a failure without a text");
  return 0;
}
