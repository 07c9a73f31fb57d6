#pragma once
// ServiceTowers: what a running streaming service hands the offline recogniser that shares its model
// (the service builds it; this record lives here so that offline/ never includes streaming/).
#include <filesystem>
#include <memory>
#include <optional>

#include "engine/decoder/draft_head.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/model/decoder_quantization.h"
#include "engine/timing/timing_head.h"
#include "engine/vad/streaming_drafter.h"

namespace tamsel::engine {

struct ServiceTowers {
  std::shared_ptr<Qwen3Decoder> decoder;
  std::shared_ptr<Qwen3AudioEncoder> encoder;
  std::optional<DecoderQuantization> decoderQuant;
  std::optional<DecoderQuantization::Format> encoderQuant;
  std::filesystem::path vocab;  // the token map file
  std::shared_ptr<const TimingHead> timingHead;
  std::optional<std::filesystem::path> packDirectory;
  std::shared_ptr<DraftHead> draftHead;
  std::shared_ptr<StreamingDrafter> streamingDrafter;
};

}  // namespace tamsel::engine
