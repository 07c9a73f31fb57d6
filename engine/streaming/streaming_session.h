#pragma once
// StreamingSession: one recognition session's streaming state: the audio received, the settings that
// choose how it becomes encoder rows, and the decoder lanes (lane 0 first). The service creates one per
// session and feeds it 16 kHz samples.
//
// This first form keeps the fed audio and the settings session creation gives it; the incremental mel,
// the encoder pulses and the lanes' decoding join it with the streaming pulse, so feed() and finish()
// run no pulse yet and the lanes' token lists stay empty.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/audio/mel_frontend.h"
#include "engine/decoder/qwen3_decoder.h"
#include "engine/decoder/rewind_golden_recorder.h"
#include "engine/decoder/ring_kv_cache.h"
#include "engine/encoder/qwen3_audio_encoder.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/streaming/decoder_lane.h"
#include "mx/mx.h"

namespace tamsel::engine {

class StreamingSession {
 public:
  // Lane 0 over `cache`, its pulse loop ending on 151645, rewinding 8 tokens, at most 45 per pulse.
  StreamingSession(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
                   std::shared_ptr<RingKVCache> cache, MelConfig melConfig, std::vector<int32_t> prefixIDs,
                   std::vector<int32_t> bridgeIDs, std::vector<int32_t> taskPrefixIDs);

  // Takes 16 kHz samples.
  void feed(std::span<const float> samples);
  // The audio has ended.
  void finish();
  // Back to no audio; settings and lanes stay.
  void reset();

  DecoderLane& lane0() { return *lanes.front(); }
  const DecoderLane& lane0() const { return *lanes.front(); }
  PulseLoop& pulseLoop() { return lanes.front()->pulseLoop; }
  const PulseLoop& pulseLoop() const { return lanes.front()->pulseLoop; }
  const std::vector<float>& pcmBuffer() const { return pcmBuffer_; }
  int64_t samplesFed() const { return samplesFed_; }
  bool finished() const { return finished_; }

  const std::shared_ptr<Qwen3Decoder> decoder;
  const std::shared_ptr<Qwen3AudioEncoder> encoder;
  const MelConfig melConfig;
  const std::vector<int32_t> prefixIDs, bridgeIDs, taskPrefixIDs;
  std::vector<std::shared_ptr<DecoderLane>> lanes;

  EncoderStreamPolicy encoderPolicy = EncoderStreamPolicy::rewindBaseline();
  mx::Dtype encoderDType = mx::float32;
  std::optional<double> historySeconds;  // absent: keep the whole history
  std::shared_ptr<RewindGoldenRecorder> goldenRecorder;
  bool commitMode = false;
  int64_t commitPulseFrames = 24;
  int64_t slideChunks = 2;
  std::optional<int64_t> commitLookahead;

 private:
  std::vector<float> pcmBuffer_;
  int64_t samplesFed_ = 0;
  bool finished_ = false;
};

}  // namespace tamsel::engine
