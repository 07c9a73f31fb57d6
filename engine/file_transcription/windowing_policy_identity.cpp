#include "engine/file_transcription/windowing_policy_identity.h"

#include <span>

#include "engine/file_transcription/float_text.h"
#include "platform/os/crypto.h"

namespace tamsel::engine::FileTranscription::WindowingPolicyIdentity {
namespace {

// The engine's fixed limits, the same whatever scheduler is passed in.
constexpr double kASRMaximumInputSeconds = 1200;
constexpr std::int64_t kASRMinimumInputSamples = 8000;
constexpr std::int64_t kASRMaximumNewTokens = 512;
constexpr std::int64_t kASRMaximumHeaderTokens = 8;
constexpr double kAlignerMaximumInputSeconds = 180;

}  // namespace

std::string constants(const ASRWindowScheduler& scheduler) {
  std::string text;
  auto line = [&](std::string_view name, const std::string& value) { text.append(name).append("=").append(value) += '\n'; };
  line("window_seconds", floatText(scheduler.windowSeconds));
  line("redecoded_tail_tokens", std::to_string(scheduler.redecodedTailTokens));
  line("forced_teacher_prefix_tokens", std::to_string(scheduler.forcedTeacherPrefixTokens));
  line("silent_window_stride_seconds", floatText(scheduler.silentWindowStrideSeconds));
  line("minimum_mean_advance_seconds", floatText(scheduler.minimumMeanAdvanceSeconds));
  line("minimum_window_seconds", floatText(ASRWindowingPolicy::minimumWindowSeconds));
  line("cursor_timescale", std::to_string(ASRWindowingPolicy::cursorTimescale));
  line("asr_maximum_input_seconds", floatText(kASRMaximumInputSeconds));
  line("asr_minimum_input_samples", std::to_string(kASRMinimumInputSamples));
  line("asr_maximum_new_tokens", std::to_string(kASRMaximumNewTokens));
  line("asr_maximum_header_tokens", std::to_string(kASRMaximumHeaderTokens));
  line("aligner_maximum_input_seconds", floatText(kAlignerMaximumInputSeconds));
  return text;
}

std::string identity(const ASRWindowScheduler& scheduler) {
  const std::string hashed = std::string(version) + "\n" + constants(scheduler);
  const auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(hashed.data()), hashed.size()));
  return std::string(version) + " sha256:" + platform::hexText(digest);
}

}  // namespace tamsel::engine::FileTranscription::WindowingPolicyIdentity
