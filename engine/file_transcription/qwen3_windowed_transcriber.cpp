#include "engine/file_transcription/qwen3_windowed_transcriber.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include "engine/file_transcription/qwen3_decode.h"
#include "engine/tokenizer/utf8_decoder.h"
#include "mx/core/allocator.h"
#include "platform/base/check.h"
#include "platform/base/quoted_text.h"

namespace tamsel::engine::FileTranscription {
namespace {

double secondsOf(platform::Clock::Duration elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  return double(whole.count()) + double((elapsed - whole).count()) * 1e-9;
}

std::int64_t unitCount(std::string_view text) { return std::int64_t(Qwen3Aligner::units(text).size()); }

// The joined non-empty texts, one space between.
void joinInto(std::string& joined, std::string_view text) {
  if (text.empty()) return;
  if (!joined.empty()) joined += ' ';
  joined += text;
}

// A word being timed: its text (with any unit-less groups attached), its tokens and its aligner units.
struct Pending {
  std::string text;
  std::vector<std::int32_t> tokens;
  std::int64_t unitCount = 1;
};

}  // namespace

Qwen3WindowedTranscriber::Qwen3WindowedTranscriber(const Models& models, ASRWindowScheduler scheduler,
                                                   const platform::Clock& clock)
    : transcriber_(models.transcriber), aligner_(models.aligner), scheduler_(scheduler), clock_(clock) {}

std::expected<Qwen3WindowedTranscriber::WindowOutput, FileTranscriptionError> Qwen3WindowedTranscriber::transcribeWindow(
    const ASRWindowRequest& request, std::span<const float> window) const {
  WindowOutput output;
  std::optional<Qwen3TranscriptionResult> transcription;
  const auto recognised = modelCall([&]() -> std::expected<void, FileTranscriptionError> {
    const auto began = clock_.now();
    auto result = transcriber_->transcribe(window, request.prefixTokens);
    if (result) {
      output.asrSeconds = secondsOf(clock_.now() - began);
      transcription = std::move(*result);
    }
    mx::clear_cache();
    if (!result) return std::unexpected(std::move(result.error()));
    return {};
  });
  if (!recognised) return std::unexpected(recognised.error());
  TAMSEL_CHECK(transcription.has_value(), "Qwen3WindowedTranscriber: the model-call hook did not run the body");

  std::optional<ASRWindowResult> timed;
  const auto aligned = modelCall([&]() -> std::expected<void, FileTranscriptionError> {
    const auto began = clock_.now();
    auto result = timedWords(request.prefixTokens, transcription->tokens, window, transcriber_->vocabulary(),
                             [this](std::span<const float> samples, std::string_view text) {
                               return aligner_->align(samples, text);
                             });
    output.alignerSeconds = secondsOf(clock_.now() - began);
    mx::clear_cache();
    if (!result) return std::unexpected(std::move(result.error()));
    timed = std::move(*result);
    return {};
  });
  if (!aligned) return std::unexpected(aligned.error());
  TAMSEL_CHECK(timed.has_value(), "Qwen3WindowedTranscriber: the model-call hook did not run the body");
  output.result = std::move(*timed);
  output.result.language = std::move(transcription->language);
  return output;
}

std::vector<std::vector<std::int32_t>> Qwen3WindowedTranscriber::wordGroups(std::span<const std::int32_t> ids,
                                                                            const Qwen3TokenText& vocabulary) {
  std::vector<std::vector<std::int32_t>> groups;
  for (const std::int32_t id : ids) {
    const auto piece = vocabulary.pieces.find(id);
    const bool spaced = piece != vocabulary.pieces.end() && !piece->second.empty() &&
                        (piece->second[0] == ' ' || piece->second[0] == '\t' || piece->second[0] == '\n' ||
                         piece->second[0] == '\r');
    if (groups.empty() || spaced) groups.emplace_back();
    groups.back().push_back(id);
  }
  return groups;
}

MediaTimeRange Qwen3WindowedTranscriber::range(std::span<const AlignedWord> items) {
  const double first = items.front().start;
  const std::int64_t startMs = std::llround(first * 1000.0);
  const std::int64_t endMs = std::llround(std::max(first, items.back().end) * 1000.0);
  return {MediaTime(startMs, 1000), MediaTime(endMs, 1000) - MediaTime(startMs, 1000)};
}

std::expected<ASRWindowResult, Qwen3RuntimeError> Qwen3WindowedTranscriber::timedWords(
    std::span<const std::int32_t> prefixTokens, std::span<const std::int32_t> textTokens, std::span<const float> window,
    const Qwen3TokenText& vocabulary, const Align& align) {
  const auto prefixBytes = vocabulary.bytes(prefixTokens);
  if (!prefixBytes) return std::unexpected(prefixBytes.error());
  const std::string prefixText = Qwen3Decode::trimmedText(*prefixBytes);
  const std::int64_t prefixUnits = unitCount(prefixText);

  std::vector<Pending> pending;
  Pending carry{{}, {}, 0};
  for (auto& group : wordGroups(textTokens, vocabulary)) {
    const auto bytes = vocabulary.bytes(group);
    if (!bytes) return std::unexpected(bytes.error());
    std::string text = Qwen3Decode::trimmedText(*bytes);
    if (const std::int64_t units = unitCount(text); units > 0) {
      Pending word{std::move(carry.text), std::move(carry.tokens), units};
      joinInto(word.text, text);
      word.tokens.insert(word.tokens.end(), group.begin(), group.end());
      pending.push_back(std::move(word));
      carry = Pending{{}, {}, 0};
    } else if (pending.empty()) {
      joinInto(carry.text, text);
      carry.tokens.insert(carry.tokens.end(), group.begin(), group.end());
    } else {
      if (!text.empty()) pending.back().text += " " + text;
      pending.back().tokens.insert(pending.back().tokens.end(), group.begin(), group.end());
    }
  }

  std::string alignmentText = prefixText;
  std::int64_t expected = prefixUnits;
  for (const Pending& word : pending) {
    joinInto(alignmentText, word.text);
    expected += word.unitCount;
  }
  if (alignmentText.empty()) return ASRWindowResult{};

  const double seconds = double(window.size()) / 16000.0;
  if (!(seconds <= Qwen3Aligner::maximumInputSeconds))
    return std::unexpected(
        Qwen3RuntimeError::inputTooLong{ASRModelRole::forcedAlignment, seconds, Qwen3Aligner::maximumInputSeconds});
  auto items = align(window, alignmentText);
  if (!items) return std::unexpected(std::move(items.error()));
  const auto unitMismatch = [&] {
    return Qwen3RuntimeError::malformedCheckpoint{"aligner " + std::to_string(items->size()) + " units for " +
                                                  std::to_string(expected) + " in " + platform::quotedLiteral(alignmentText)};
  };
  if (std::int64_t(items->size()) != expected) return std::unexpected(unitMismatch());
  const std::span<const AlignedWord> all(*items);

  ASRWindowResult result;
  std::size_t index = 0;
  for (const auto& group : wordGroups(prefixTokens, vocabulary)) {
    const auto bytes = vocabulary.bytes(group);
    if (!bytes) return std::unexpected(bytes.error());
    const auto units = std::size_t(unitCount(UTF8Decoder::replacing(*bytes)));
    if (units == 0) continue;
    // The groups' own counts may ask for more than the whole prefix text's did.
    if (index + units > all.size()) return std::unexpected(unitMismatch());
    result.prefixWordRanges.push_back(range(all.subspan(index, units)));
    index += units;
  }
  std::size_t next = std::size_t(prefixUnits);
  for (Pending& word : pending) {
    const auto units = std::size_t(word.unitCount);
    result.words.push_back({ASRAlignedWord{std::move(word.text), range(all.subspan(next, units))}, std::move(word.tokens)});
    next += units;
  }
  return result;
}

ASRLanguageClaim Qwen3WindowedTranscriber::languageClaim(std::span<const std::string> windowLanguages) {
  std::map<std::string, std::int64_t> counts;  // in text order, so the first of equal counts wins
  for (const std::string& language : windowLanguages) {
    std::string code = ASRModelRequirement::qwen3LanguageCode(language).value_or("");
    if (code.empty()) {
      code = language;
      std::ranges::transform(code, code.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    }
    ++counts[code];
  }
  const auto capability = ASRModelRequirement::transcriptionModelLanguageCapability();
  if (counts.empty()) return {ASRLanguageClaimBasis::modelCapability, std::nullopt, capability};
  auto winner = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it->second > winner->second) winner = it;
  return {ASRLanguageClaimBasis::runtimeDetected, winner->first, capability};
}

}  // namespace tamsel::engine::FileTranscription
