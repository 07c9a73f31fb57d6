// The golden decoder-vector trace: one captured decoder forward replayed without and then with a layer
// trace installed, both bit for bit, and the trace saved beside the capture's own arrays.
#include <filesystem>

#include "engine/streaming/golden_decoder_replay.h"
#include "engine/streaming/inference_service.h"
#include "platform/base/check.h"

namespace tamsel::engine {

std::expected<int64_t, RewindDecoderTraceError> InferenceService::traceGoldenDecoderVector(
    const std::filesystem::path& capture, const std::filesystem::path& output) {
  TAMSEL_CHECK(sessions_.empty() && !decoder->goldenRecorder && !decoder->rewindTrace,
               "golden trace: the service must have no open session, golden recorder or decoder trace");
  if (!decoder->compiledMLPEnabled())
    return std::unexpected(RewindDecoderTraceError{3, "Decoder trace requires the app's compiled MLP configuration"});
  // Any entry at the output counts, a dangling link too: a trace never replaces a file or writes through a link.
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::symlink_status(output, ignored)))
    return std::unexpected(RewindDecoderTraceError{4, "Refusing to replace existing trace " + output.string()});

  auto replay = GoldenDecoderReplay::load(decoder, capture);
  if (!replay) return std::unexpected(replay.error());
  if (auto baseline = replay->replay(nullptr); !baseline) return std::unexpected(baseline.error());

  auto trace = std::make_shared<RewindDecoderTrace>();
  for (const char* name : {"input_embeds", "write_slots", "log_map", "live_slots", "causal_mask"}) {
    auto array = replay->required(name);
    if (!array) return std::unexpected(array.error());
    trace->record(name, *array);
  }
  auto hidden = replay->replay(trace);
  if (!hidden) return std::unexpected(hidden.error());
  trace->record("logits", decoder->lmHead(*hidden));
  if (auto saved = trace->save(output, replay->fileName(), decoder->config.nLayers); !saved)
    return std::unexpected(saved.error());
  return int64_t(trace->arrays.size());
}

}  // namespace tamsel::engine
