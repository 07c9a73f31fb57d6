// The engine's stored defaults: every row of stored_defaults.txt (transcribed from the engine's table of
// initial values) against the same property of a freshly built record, and every property read here
// listed there.
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/decoder/qwen_rms_norm.h"
#include "engine/encoder_stream/encoder_kv_ring.h"
#include "engine/encoder_stream/encoder_span_cache.h"
#include "engine/model/decoder_quantization.h"
#include "engine/offline/live_word.h"
#include "engine/offline/source_map.h"
#include "engine/offline/timing_capture.h"
#include "engine/packs/loading/frame_upscaler.h"
#include "engine/streaming/model_gate.h"
#include "engine/vad/clip_speech.h"
#include "engine/streaming/batch_pulse_loop.h"
#include "engine/streaming/streaming_session.h"
#include "engine/streaming/tests/tiny_service.h"
#include "engine/timing/timing_head.h"
#include "engine/vad/voice_activity_tracker.h"
#include "platform/testing/build_paths.h"

namespace tamsel::engine {
namespace {

std::string text(bool v) { return v ? "true" : "false"; }
std::string text(int64_t v) { return std::to_string(v); }
std::string text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}
std::string text(mx::Dtype d) { return d == mx::bfloat16 ? "bfloat16" : d == mx::float32 ? "float32" : "another format"; }
template <class T>
std::string text(const std::optional<T>& v) {
  return v ? "set" : "nil";
}
std::string text(const DecoderQuantization::Format& f) {
  return std::to_string(f.bits) + "g" + std::to_string(f.groupSize) +
         (f.mode == mx::QuantizationMode::affine ? " affine" : " other");
}
template <class T>
std::string list(const T& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : ", ") + std::to_string(v);
  return out;
}

std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

TEST(StoredDefaultsTest, FreshRecordsHoldTheListedInitialValues) {
  platform::testing::TempFolder folder("stored-defaults");
  const auto service = testing::tinyDecodingService(folder.path() / "pack");
  const Qwen3DecoderConfig decoderConfig{64, 1, 4, 2, 16, 128, 512, 1e-6f, 1'000'000.0f, true};
  const auto decoder = std::make_shared<Qwen3Decoder>(decoderConfig);
  const auto encoder = std::make_shared<Qwen3AudioEncoder>(AudioEncoderConfig{128, 64, 4, 1, 128, 16, 64, 50, 800});
  const StreamingSession session(nullptr, encoder, nullptr, MelConfig::qwen3ASR, {}, {}, {});
  const PulseLoop loop;
  auto cache = std::make_shared<RingKVCache>(RingLayout(4, 8, 2, 1, 8), 1, 2, 16, 1, mx::float32);
  const BatchPulseLoop batch(decoder, cache);
  const RewindDecodePolicy policy;
  const PulseResult result;
  const InferenceService::CommitConfig commit;
  const InferenceService::PrimerReuse reuse;
  const DecoderQuantization quant;
  const HeadWordTimer timer(nullptr, nullptr);
  platform::ManualClock clock;
  const ModelGate::State gate = ModelGate(clock).state();
  const RingKVCache::SlotMeta slot;
  const EncoderKVRing kvRing(4, 1, 13);
  const EncoderSpanCache spanCache(1, 4, false);
  const TimingCapture timing;
  const LiveWord word;
  const SourceMap sourceMap;
  std::set<std::string> normKeys;
  for (const auto& [path, value] : QwenRMSNorm(8, 1e-6f).flattened_parameters()) normKeys.insert(path);
  std::set<std::string> decoderKeys, encoderKeys;
  for (const auto& [path, value] : decoder->flattened_parameters()) decoderKeys.insert(path);
  for (const auto& [path, value] : encoder->flattened_parameters()) encoderKeys.insert(path);
  // The listed keys that the module's weights carry, in the listed order.
  const auto keys = [](const std::set<std::string>& names, const std::string& before, std::vector<std::string> listed,
                       const std::string& after) {
    std::string out;
    for (const auto& key : listed)
      if (names.contains(before + key + after)) out += (out.empty() ? "" : ", ") + key;
    return out;
  };
  const auto has = [](const std::set<std::string>& names, const std::string& prefix) {
    return std::ranges::any_of(names, [&](const std::string& n) { return n.starts_with(prefix); }) ? prefix : "missing";
  };
  const PulseLoop::PulseWork& work = loop.lastPulseWork();
  const bool zeroWork = work.prefillRows == 0 && work.prefillForwards == 0 && work.decodeTokens == 0 &&
                        work.draftsProposed == 0 && work.draftEvents.empty() && !work.stop && work.decodeSeconds == 0;

  const std::map<std::string, std::function<std::string()>> read{
      {"InferenceService|streamingPrefixIDs", [] { return list(InferenceService::streamingPrefixIDs); }},
      {"InferenceService|encoderDType", [&] { return text(service->encoderDType); }},
      {"InferenceService|kvDType", [&] { return text(service->kvDType); }},
      {"InferenceService|primerCache",
       [&] { return service->primerCache().prefix() || service->primerCache().rowHits() ? "used" : "empty"; }},
      {"InferenceService|primerCacheEnabled", [&] { return text(service->primerCacheEnabled()); }},
      {"InferenceService|rewindFusePrefill", [&] { return text(service->rewindFusePrefill); }},
      {"InferenceService|finishDecodesWaiting", [&] { return text(service->finishDecodesWaiting); }},
      {"InferenceService|drainTextReserve", [&] { return text(service->drainTextReserve); }},
      {"InferenceService|speculativeLookahead", [&] { return text(service->speculativeLookahead); }},
      {"InferenceService|rewindEncoderPolicy",
       [&] { return service->rewindEncoderPolicy == EncoderStreamPolicy::rewindDefault() ? "rewindDefault" : "other"; }},
      {"InferenceService|rewindDecodePolicy",
       [&] { return service->rewindDecodePolicy == RewindDecodePolicy::rewindDefault() ? "rewindDefault" : "other"; }},
      {"InferenceService.CommitConfig|pulseMs", [&] { return text(commit.pulseMs); }},
      {"InferenceService.CommitConfig|margin", [&] { return text(double(commit.margin)); }},
      {"InferenceService.CommitConfig|punctTop1", [&] { return text(double(commit.punctTop1)); }},
      {"InferenceService.CommitConfig|agreePulses", [&] { return text(commit.agreePulses); }},
      {"InferenceService.CommitConfig|lookahead", [&] { return text(commit.lookahead); }},
      {"InferenceService.CommitConfig|slideChunks", [&] { return text(commit.slideChunks); }},
      {"StreamingSession|laneBatching", [&] { return std::string(rawValue(session.laneBatching)); }},
      {"StreamingSession|encoderPolicy",
       [&] { return session.encoderPolicy() == EncoderStreamPolicy::rewindBaseline() ? "rewindBaseline" : "other"; }},
      {"StreamingSession|encoderDType", [&] { return text(session.encoderDType()); }},
      {"StreamingSession|melMax", [&] { return text(double(session.melMax().value)); }},
      {"StreamingSession|commitPulseFrames", [&] { return text(session.commitPulseFrames); }},
      {"StreamingSession|slideChunks", [&] { return text(session.slideChunks); }},
      {"PulseLoop|rewindDepth", [&] { return text(loop.rewindDepth); }},
      {"PulseLoop|textReplayDepth", [&] { return text(loop.textReplayDepth); }},
      {"PulseLoop|maxTokensPerPulse", [&] { return text(loop.maxTokensPerPulse); }},
      {"PulseLoop|eosTokenID", [&] { return text(int64_t(loop.eosTokenID)); }},
      {"PulseLoop|repetitionGuardWindow", [&] { return text(loop.repetitionGuardWindow); }},
      {"PulseLoop|textDraftNgram", [&] { return text(loop.textDraftNgram); }},
      {"PulseLoop|textDraftRecent", [&] { return text(loop.textDraftRecent); }},
      {"PulseLoop|recentTextRows", [&] { return list(loop.recentTextRows()); }},
      {"PulseLoop|textWriteHigh", [&] { return text(loop.textWriteHigh()); }},
      {"PulseLoop|stallRedecodeDepth", [&] { return text(loop.stallRedecodeDepth); }},
      {"PulseLoop|stallRedecodeKeep", [&] { return text(loop.stallRedecodeKeep); }},
      {"PulseLoop|commitMargin", [&] { return text(double(loop.commitMargin)); }},
      {"PulseLoop|commitPunctTop1", [&] { return text(double(loop.commitPunctTop1)); }},
      {"PulseLoop|commitAgreePulses", [&] { return text(loop.commitAgreePulses); }},
      {"PulseLoop|lastPulseWork", [&] { return zeroWork ? "zero" : "set"; }},
      {"BatchPulseLoop|rewindDepth", [&] { return text(batch.rewindDepth); }},
      {"BatchPulseLoop|textReplayDepth", [&] { return text(batch.textReplayDepth); }},
      {"BatchPulseLoop|maxTokensPerPulse", [&] { return text(batch.maxTokensPerPulse); }},
      {"BatchPulseLoop|eosTokenID", [&] { return text(int64_t(batch.eosTokenID)); }},
      {"BatchPulseLoop|repetitionGuardWindow", [&] { return text(batch.repetitionGuardWindow); }},
      {"RewindDecodePolicy|preserveStamps", [&] { return text(policy.preserveStamps); }},
      {"RewindDecodePolicy|stallRedecodeAfter", [&] { return text(policy.stallRedecodeAfter); }},
      {"RewindDecodePolicy|stallRedecodeDepth", [&] { return text(policy.stallRedecodeDepth); }},
      {"RewindDecodePolicy|repetition", [&] { return std::string(name(policy.repetition)); }},
      {"RewindDecodePolicy|textSlots", [&] { return text(policy.textSlots); }},
      {"RewindDecodePolicy|frozenContext", [&] { return text(policy.frozenContext); }},
      {"RewindDecodePolicy|audioLookback", [&] { return text(policy.audioLookback); }},
      {"RewindDecodePolicy|rewindSeconds", [&] { return text(policy.rewindSeconds); }},
      {"RewindDecodePolicy|runawayTokensPerSecond", [&] { return text(policy.runawayTokensPerSecond); }},
      {"RewindDecodePolicy|freezeSeconds", [&] { return text(policy.freezeSeconds); }},
      {"PulseResult|finalHidden", [&] { return text(result.finalHidden); }},
      {"PulseResult|stop", [&] { return text(result.stop); }},
      {"PrimerReuse|rows", [&] { return text(reuse.rows); }},
      {"PrimerReuse|scaffold", [&] { return text(reuse.scaffold); }},
      {"Qwen3Decoder|fusedRingAttention", [&] { return text(decoder->fusedRingAttention); }},
      {"Qwen3Decoder|fusedResidualNorm", [&] { return text(decoder->fusedResidualNorm); }},
      {"Qwen3Decoder|researchActiveLayers", [&] { return decoder->researchActiveLayers.empty() ? "empty" : "set"; }},
      {"Qwen3Decoder|rewindTrace", [&] { return decoder->rewindTrace ? "set" : "nil"; }},
      {"Qwen3Decoder|goldenRecorder", [&] { return decoder->goldenRecorder ? "set" : "nil"; }},
      {"DecoderQuantization|attention", [&] { return text(quant.attention); }},
      {"DecoderQuantization|mlp", [&] { return text(quant.mlp); }},
      {"DecoderQuantization|embedding", [&] { return text(quant.embedding); }},
      {"DecoderQuantization|floating", [&] { return text(quant.floating); }},
      {"DecoderQuantization|vortelPacked", [&] { return text(quant.vortelPacked); }},
      {"DecoderQuantization|loadedEmbedding", [&] { return text(quant.loadedEmbedding); }},
      {"RingKVCache|audioCount", [&] { return text(cache->audioCount()); }},
      {"RingKVCache|audioWriteIndex", [&] { return text(cache->audioWriteIndex()); }},
      {"RingKVCache|textCount", [&] { return text(cache->textCount); }},
      {"RingKVCache|textFirstLive", [&] { return text(cache->textFirstLive); }},
      {"TimingHead|rank", [] { return text(int64_t(TimingHead::rank)); }},
      {"VoiceActivityTracker|frameSamples", [] { return text(int64_t(VoiceActivityTracker::frameSamples)); }},
      {"VoiceActivityTracker|defaultThreshold", [] { return text(double(VoiceActivityTracker::defaultThreshold)); }},
      {"VoiceActivityTracker|confirmationWindowFrames",
       [] { return text(int64_t(VoiceActivityTracker::confirmationWindowFrames)); }},
      {"HeadWordTimer|lastTimedWordEnd", [&] { return text(timer.lastTimedWordEnd); }},
      {"HeadWordTimer|textStart", [&] { return text(timer.textStart); }},
      {"HeadWordTimer|holdFirstEstimate", [&] { return text(timer.holdFirstEstimate); }},
      {"HeadWordTimer|lastBelievableEnd", [&] { return text(timer.lastBelievableEnd); }},
      {"Qwen3Decoder|embedTokens", [&] { return has(decoderKeys, "embed_tokens.weight"); }},
      {"Qwen3Decoder|finalNorm", [&] { return has(decoderKeys, "norm.weight"); }},
      {"Qwen3Decoder|researchAdapters", [&] { return has(decoderKeys, "research_adapters.0.q_A"); }},
      {"QwenTransformerBlock|attention", [&] { return has(decoderKeys, "layers.0.self_attn.o_proj.weight"); }},
      {"QwenTransformerBlock|mlp", [&] { return has(decoderKeys, "layers.0.mlp.up_proj.weight"); }},
      {"QwenTransformerBlock|inputLayerNorm", [&] { return has(decoderKeys, "layers.0.input_layernorm.weight"); }},
      {"QwenTransformerBlock|postAttentionLayerNorm",
       [&] { return has(decoderKeys, "layers.0.post_attention_layernorm.weight"); }},
      {"QwenAttention|wq, wk, wv, wo",
       [&] { return keys(decoderKeys, "layers.0.self_attn.", {"q_proj", "k_proj", "v_proj", "o_proj"}, ".weight"); }},
      {"QwenAttention|qNorm, kNorm",
       [&] { return keys(decoderKeys, "layers.0.self_attn.", {"q_norm", "k_norm"}, ".weight"); }},
      {"QwenMLP|gate, down, up",
       [&] { return keys(decoderKeys, "layers.0.mlp.", {"gate_proj", "down_proj", "up_proj"}, ".weight"); }},
      {"QwenLoRAAdapter|qA, qB, vA, vB",
       [&] { return keys(decoderKeys, "research_adapters.0.", {"q_A", "q_B", "v_A", "v_B"}, ""); }},
      {"Qwen3AudioEncoder|conv1, conv2, conv3", [&] { return keys(encoderKeys, "", {"conv2d1", "conv2d2", "conv2d3"}, ".weight"); }},
      {"Qwen3AudioEncoder|convOut", [&] { return has(encoderKeys, "conv_out.weight"); }},
      {"Qwen3AudioEncoder|layers", [&] { return has(encoderKeys, "layers.0"); }},
      {"Qwen3AudioEncoder|lnPost", [&] { return has(encoderKeys, "ln_post.weight"); }},
      {"Qwen3AudioEncoder|proj1, proj2",
       [&] { return keys(encoderKeys, "", {"proj1", "proj2"}, ".weight") == "proj1, proj2" ? "proj1.weight, proj2.weight" : "missing"; }},
      {"ModelGate|busy", [&] { return text(gate.busy); }},
      {"ModelGate|interactiveSessions", [&] { return text(gate.interactiveSessions); }},
      {"ModelGate|interactiveWaiting", [&] { return text(gate.interactiveWaiting); }},
      {"ModelGate|backgroundWaitSeconds", [&] { return text(gate.backgroundWaitedSeconds); }},
      {"RingKVCache.SlotMeta|pulseStamp", [&] { return text(slot.pulseStamp); }},
      {"RingLayout|prefixBase", [] { return text(RingLayout(3, 1, 1, 1, 1).prefixBase()); }},
      {"EncoderKVRing|cursor", [&] { return text(kvRing.cursor()); }},
      {"EncoderKVRing|evictions", [&] { return text(kvRing.evictions()); }},
      {"EncoderSpanCache|nextChunk", [&] { return text(spanCache.nextChunk); }},
      {"EncoderSpanCache|chunks", [&] { return text(spanCache.chunks); }},
      {"EncoderSpanCache|settledRows", [&] { return text(spanCache.settledRows); }},
      {"FrameUpscaler|scale", [] { return text(int64_t(FrameUpscaler::scale)); }},
      {"ClipSpeech|frameSamples", [] { return text(int64_t(ClipSpeech::frameSamples)); }},
      {"ClipSpeech|voicedScore", [] { return text(double(ClipSpeech::voicedScore)); }},
      {"ClipSpeech|minStrongFrames", [] { return text(int64_t(ClipSpeech::minStrongFrames)); }},
      {"HeadWordTimer|capture", [&] {
         const auto& c = timer.capture();
         return !c ? "nil" : c->audio().empty() && c->text().empty() && !c->scaffold() ? "empty" : "set";
       }},
      {"TimingCapture|audio", [&] { return timing.audio().empty() ? "empty" : "set"; }},
      {"TimingCapture|text", [&] { return timing.text().empty() ? "empty" : "set"; }},
      {"TimingCapture|scaffold", [&] { return text(timing.scaffold()); }},
      {"LiveWord|firstStart", [&] { return text(word.firstStart); }},
      {"LiveWord|tokenEnd", [&] { return text(word.tokenEnd); }},
      {"SourceMap|segments", [&] { return sourceMap.segments.empty() ? "empty" : "set"; }},
      {"Qwen3AudioEncoder|fusedLayers", [&] { return text(encoder->fusedLayers); }},
      {"Qwen3AudioEncoder|chunkCausalMasks", [&] { return encoder->chunkCausalMasks.empty() ? "empty" : "set"; }},
      {"QwenRMSNorm|weight", [&] { return normKeys == std::set<std::string>{"weight"} ? "weight" : "other"; }},
  };

  std::ifstream in(platform::testing::sourcePath("engine/streaming/tests/stored_defaults.txt"));
  ASSERT_TRUE(in) << "the table of stored defaults is missing";
  std::set<std::string> listed;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    const size_t a = line.find('|'), b = line.find('|', a + 1);
    ASSERT_NE(b, std::string::npos) << line;
    const std::string key = trimmed(line.substr(0, a)) + "|" + trimmed(line.substr(a + 1, b - a - 1));
    const std::string value = trimmed(line.substr(b + 1));
    listed.insert(key);
    const auto getter = read.find(key);
    if (getter == read.end()) {
      ADD_FAILURE() << "no reader for " << key;
      continue;
    }
    EXPECT_EQ(getter->second(), value) << key;
  }
  for (const auto& [key, getter] : read) EXPECT_TRUE(listed.contains(key)) << key << " is read but not listed";
}

}  // namespace
}  // namespace tamsel::engine
