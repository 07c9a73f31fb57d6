#include "engine/file_transcription/qwen3_untimed_transcriber.h"

#include <chrono>
#include <optional>

#include "mx/core/allocator.h"
#include "platform/base/check.h"

namespace tamsel::engine::FileTranscription {

Qwen3UntimedTranscriber::Qwen3UntimedTranscriber(std::shared_ptr<Qwen3Transcriber> transcriber,
                                                 const platform::Clock& clock)
    : transcriber_(std::move(transcriber)), clock_(clock) {}

std::int64_t Qwen3UntimedTranscriber::cutSample(std::span<const float> window) {
  const auto size = std::int64_t(window.size());
  if (size < quietSpanSamples) return size;
  const std::int64_t frames = size / cutGridSamples;
  const std::int64_t spanFrames = quietSpanSamples / cutGridSamples;
  std::vector<double> energy(std::size_t(frames), 0.0);
  for (std::int64_t f = 0; f < frames; ++f)
    for (std::int64_t i = f * cutGridSamples; i < (f + 1) * cutGridSamples; ++i)
      energy[std::size_t(f)] += double(window[std::size_t(i)]) * double(window[std::size_t(i)]);
  const std::int64_t first = std::max<std::int64_t>(0, (size - cutSearchSamples) / cutGridSamples);
  std::int64_t quietest = first;
  double least = 0;
  for (std::int64_t s = first; s + spanFrames <= frames; ++s) {
    // Each span summed afresh, not slid, so that spans of equal samples compare equal.
    double sum = 0;
    for (std::int64_t f = s; f < s + spanFrames; ++f) sum += energy[std::size_t(f)];
    if (s == first || sum <= least) {
      least = sum;
      quietest = s;
    }
  }
  return (quietest + spanFrames / 2) * cutGridSamples;
}

std::expected<Qwen3UntimedTranscriber::WindowOutput, FileTranscriptionError> Qwen3UntimedTranscriber::transcribeWindow(
    const ASRWindowRequest& request, std::span<const float> window) const {
  const std::int64_t decoded = request.isFinal ? std::int64_t(window.size()) : cutSample(window);
  WindowOutput output;
  std::optional<Qwen3TranscriptionResult> transcription;
  const auto recognised = modelCall([&]() -> std::expected<void, FileTranscriptionError> {
    const auto began = clock_.now();
    // Nothing is ever carried: every window's one word is committed whole.
    auto result = transcriber_->transcribe(window.first(std::size_t(decoded)), {});
    if (result) {
      const auto elapsed = clock_.now() - began;
      output.asrSeconds = std::chrono::duration<double>(elapsed).count();
      transcription = std::move(*result);
    }
    mx::clear_cache();
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
  });
  if (!recognised) return std::unexpected(recognised.error());
  TAMSEL_CHECK(transcription.has_value(), "Qwen3UntimedTranscriber: the model-call hook did not run the body");
  if (!transcription->text.empty())
    output.result.words.push_back(
        {ASRAlignedWord{std::move(transcription->text), MediaTimeRange(MediaTime(0, 1000), MediaTime(decoded, 16000))},
         std::move(transcription->tokens)});
  output.result.language = std::move(transcription->language);
  return output;
}

}  // namespace tamsel::engine::FileTranscription
