#include "engine/streaming/streaming_session.h"

namespace tamsel::engine {

StreamingSession::StreamingSession(std::shared_ptr<Qwen3Decoder> decoder, std::shared_ptr<Qwen3AudioEncoder> encoder,
                                   std::shared_ptr<RingKVCache> cache, MelConfig melConfig,
                                   std::vector<int32_t> prefixIDs, std::vector<int32_t> bridgeIDs,
                                   std::vector<int32_t> taskPrefixIDs)
    : decoder(std::move(decoder)),
      encoder(std::move(encoder)),
      melConfig(melConfig),
      prefixIDs(std::move(prefixIDs)),
      bridgeIDs(std::move(bridgeIDs)),
      taskPrefixIDs(std::move(taskPrefixIDs)) {
  auto lane = std::make_shared<DecoderLane>(std::move(cache));
  lane->pulseLoop.eosTokenID = PulseLoop::streamingEndToken;
  lane->pulseLoop.rewindDepth = 8;
  lane->pulseLoop.maxTokensPerPulse = 45;
  lanes.push_back(std::move(lane));
}

void StreamingSession::feed(std::span<const float> samples) {
  pcmBuffer_.insert(pcmBuffer_.end(), samples.begin(), samples.end());
  samplesFed_ += int64_t(samples.size());
}

void StreamingSession::finish() { finished_ = true; }

void StreamingSession::reset() {
  pcmBuffer_.clear();
  samplesFed_ = 0;
  finished_ = false;
}

}  // namespace tamsel::engine
