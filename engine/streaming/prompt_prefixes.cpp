// The service's prompt pieces: the tokenizer entry, task prefixes, prefix rows, the header reading and
// the script bias cache.
#include <algorithm>

#include "engine/audio/mel_frontend.h"
#include "engine/streaming/trimmed_text.h"
#include "engine/streaming/inference_service.h"
#include "engine/tokenizer/utf8_decoder.h"
#include "engine/model/model_loading.h"

namespace tamsel::engine {
namespace {

constexpr int32_t kTurnStart = 151644, kTurnEnd = 151645, kNewline = 198, kSystem = 8948, kUser = 872;
constexpr int32_t kAudioStart = 151669;
constexpr int32_t kHeaderWord = ASRLanguage::headerWordToken, kMarker = ASRLanguage::transcriptMarkerToken;
constexpr int32_t kSectionOpen = 151706, kSectionClose = 151707;
constexpr std::array<int32_t, 9> kSystemOpener{kTurnStart, kSystem, kNewline, kTurnEnd, kNewline,
                                               kTurnStart, kUser,   kNewline, kAudioStart};
constexpr std::array<int32_t, 2> kTurnClose{kTurnEnd, kNewline};
constexpr std::array<int32_t, 3> kEnglishHeader = InferenceService::englishHeaderIDs;
constexpr std::array<int32_t, 3> kNoneHeader{kHeaderWord, ASRLanguage::noneNameToken, kMarker};

void add(std::vector<int32_t>& ids, std::span<const int32_t> more) { ids.insert(ids.end(), more.begin(), more.end()); }

mx::array joined(std::vector<mx::array> pieces) {
  const mx::Dtype dtype = pieces.front().dtype();
  for (auto& piece : pieces) piece = mx::astype(piece, dtype);
  return mx::concatenate(std::move(pieces), 1);
}

}  // namespace

std::string description(const SessionCreationError& error) {
  return std::visit([](const auto& e) -> std::string { return e.description(); }, error);
}

std::unexpected<SessionCreationError> refuseSetup(std::string message) {
  return std::unexpected(SessionCreationError(SessionSetupError{std::move(message)}));
}

std::expected<ByteLevelBPE*, SessionCreationError> InferenceService::tokenizer() {
  if (bpe_) return &*bpe_;
  std::filesystem::path folder = vocabURL_.parent_path();
  if (!std::filesystem::exists(folder / "merges.txt") && !std::filesystem::exists(folder / "tokenizer.json")) {
    auto cached = resolveHFCachePath(std::string(baseModelRepo));
    if (!cached)
      return std::unexpected(
          InferenceError::tokenizerUnavailable("no merges.txt or tokenizer.json beside " + folder.string() + " or in the HF cache"));
    folder = *cached;
  }
  auto loaded = ByteLevelBPE::load(folder);
  if (!loaded) return std::unexpected(loaded.error());
  bpe_.emplace(std::move(*loaded));
  return &*bpe_;
}

std::expected<std::vector<int32_t>, SessionCreationError> InferenceService::encodeText(std::string_view text) {
  auto bpe = tokenizer();
  if (!bpe) return std::unexpected(bpe.error());
  auto ids = (*bpe)->encode(text);
  if (!ids) return std::unexpected(ids.error());
  return std::move(*ids);
}

std::expected<std::vector<int32_t>, SessionCreationError> InferenceService::taskPrefix(
    std::optional<ASRLanguage> language, const std::optional<LivePrimer>& primer, HistoryLayout historyLayout,
    std::span<const ASRLanguage> headerLanguages) {
  std::vector<int32_t> history;
  const std::optional<std::string> historyText = primer ? primer->historyText() : std::nullopt;
  if (historyText) {
    auto ids = encodeText(trimmedText(*historyText));
    if (!ids) return ids;
    history = std::move(*ids);
  }
  std::vector<int32_t> ids;
  if (language) {
    ids = language->taskPrefixIDs();
    add(ids, history);
    return ids;
  }
  if (historyLayout == HistoryLayout::multilang) {
    if (headerLanguages.empty()) {
      add(ids, kNoneHeader);
    } else {
      std::string names = " ";
      for (size_t i = 0; i < headerLanguages.size(); ++i) names += (i ? "+" : "") + headerLanguages[i].displayName();
      auto nameIDs = encodeText(names);
      if (!nameIDs) return nameIDs;
      ids.push_back(kHeaderWord);
      add(ids, *nameIDs);
      ids.push_back(kMarker);
    }
    add(ids, history);
    return ids;
  }
  if (!historyText || historyLayout == HistoryLayout::splitTurns) return ids;
  add(ids, historyLayout == HistoryLayout::none ? std::span<const int32_t>(kNoneHeader) : kEnglishHeader);
  add(ids, history);
  if (historyLayout == HistoryLayout::relanguage) ids.push_back(kHeaderWord);
  if (historyLayout == HistoryLayout::secondTurn) add(ids, std::array<int32_t, 5>{kTurnEnd, kNewline, kTurnStart, 77091, kNewline});
  return ids;
}

std::expected<std::string, SessionCreationError> InferenceService::taskPrefixText(
    HistoryLayout historyLayout, std::span<const ASRLanguage> headerLanguages) {
  auto ids = taskPrefix(std::nullopt, std::nullopt, historyLayout, headerLanguages);
  if (!ids) return std::unexpected(ids.error());
  std::string out;
  for (int32_t id : *ids)
    out += id == kMarker ? "<asr_text>" : id == kHeaderWord ? "language" : text(std::span(&id, 1));
  return out;
}

mx::array InferenceService::embed(std::span<const int32_t> ids) const {
  return decoder->embed(mx::array(ids.begin(), {1, int32_t(ids.size())}, mx::int32));
}

mx::array InferenceService::historyPrefix(const mx::array& rows) const {
  return joined({embed(streamingPrefixIDs), rows});
}

std::expected<mx::array, SessionCreationError> InferenceService::historyTurnPrefix(const mx::array& rows,
                                                                                   std::string_view historyText) {
  auto history = encodeText(trimmedText(historyText));
  if (!history) return std::unexpected(history.error());
  std::vector<int32_t> answer(bridgeIDs.begin(), bridgeIDs.end());
  add(answer, kEnglishHeader);
  add(answer, *history);
  add(answer, kTurnClose);
  return joined({embed(streamingPrefixIDs), rows, embed(answer), embed(streamingPrefixIDs)});
}

std::expected<mx::array, SessionCreationError> InferenceService::turnPrefix(std::span<const LivePrimerTurn> turns,
                                                                            std::span<const int32_t> taskPrefixIDs) {
  const MelFrontend mel(MelConfig{16000, 400, 160, 128});
  std::vector<mx::array> pieces;
  for (const auto& turn : turns) {
    auto textIDs = encodeText(trimmedText(turn.text));
    if (!textIDs) return std::unexpected(textIDs.error());
    const mx::array rows = (*encoder)(mx::astype(mel.computeMel(turn.audio, /*dropTrailingFrame=*/true), encoderDType));
    std::vector<int32_t> answer(bridgeIDs.begin(), bridgeIDs.end());
    add(answer, taskPrefixIDs);
    add(answer, *textIDs);
    add(answer, kTurnClose);
    pieces.push_back(embed(streamingPrefixIDs));
    pieces.push_back(rows);
    pieces.push_back(embed(answer));
  }
  pieces.push_back(embed(streamingPrefixIDs));
  return joined(std::move(pieces));
}

std::expected<mx::array, SessionCreationError> InferenceService::sectionPrefix(const DecoderAdapter& adapter,
                                                                               std::string_view contextText) {
  auto context = encodeText(contextText);
  if (!context) return std::unexpected(context.error());
  std::vector<int32_t> ids{kTurnStart, kSystem, kNewline, kSectionOpen};
  add(ids, *context);
  add(ids, std::array<int32_t, 3>{kSectionClose, kTurnEnd, kNewline});
  auto rows = adapter.embedSections(ids, *decoder);
  if (!rows) return std::unexpected(rows.error());
  return std::move(*rows);
}

std::vector<int32_t> InferenceService::vocabularyHistoryIDs(std::span<const std::vector<int32_t>> words) {
  std::vector<int32_t> ids;
  for (const auto& word : words) {
    add(ids, kSystemOpener);
    add(ids, bridgeIDs);
    add(ids, kEnglishHeader);
    add(ids, word);
    add(ids, kTurnClose);
  }
  add(ids, kSystemOpener);
  return ids;
}

InferenceService::HeaderReading InferenceService::header(const LaneText& lane) const {
  const auto& tokens = lane.lastTokens;
  const int64_t count = int64_t(tokens.size());
  if (lane.primerTokens >= 1) {
    if (count == 0) return {};
    const int64_t n = std::min(count, lane.primerTokens);
    return {n, lane.byteEnds[size_t(n - 1)], std::nullopt};
  }
  int64_t bodyToken = 0;
  std::span<const int32_t> name;
  if (lane.prefixOpensHeader) {
    if (count == 0) return {};
    bodyToken = count >= 2 && tokens[1] == kMarker ? 2 : 1;
    name = std::span(tokens).first(1);
  } else if (lane.writesHeader) {
    if (count == 0 || tokens[0] != kHeaderWord) return {};
    const auto marker = std::find(tokens.begin(), tokens.end(), kMarker);
    if (marker == tokens.end()) return {count, int64_t(lane.allBytes.size()), std::nullopt};
    bodyToken = int64_t(marker - tokens.begin()) + 1;
    name = std::span(tokens).subspan(1, size_t(bodyToken - 2));
  } else {
    return {};
  }
  const std::string language(trimmedText(text(name)));
  return {bodyToken, lane.byteEnds[size_t(bodyToken - 1)],
          language.empty() || language == "None" ? std::nullopt : std::optional(language)};
}

const LogitBias& InferenceService::scriptBias(std::span<const ASRLanguage> allowing) {
  const ASRScriptSet scripts = ASRLanguage::scripts(allowing);
  auto found = scriptBiases_.find(scripts);
  if (found == scriptBiases_.end())
    found = scriptBiases_.emplace(scripts, ASRLanguage::scriptBias(allowing, tokenBytes_)).first;
  return found->second;
}

std::string InferenceService::text(std::span<const int32_t> tokens) const {
  std::vector<uint8_t> bytes;
  for (int32_t id : tokens)
    if (auto found = tokenBytes_.find(id); found != tokenBytes_.end())
      bytes.insert(bytes.end(), found->second.begin(), found->second.end());
  return UTF8Decoder::heldBack(bytes);
}

std::string InferenceService::visibleText(std::span<const int32_t> tokens) const {
  std::string out;
  std::vector<uint8_t> run;
  const auto flush = [&] {
    out += UTF8Decoder::replacing(run);
    run.clear();
  };
  for (int32_t id : tokens) {
    if (auto found = tokenBytes_.find(id); found != tokenBytes_.end()) {
      run.insert(run.end(), found->second.begin(), found->second.end());
      continue;
    }
    flush();
    switch (id) {
      case 151643: out += "<|endoftext|>"; break;
      case 151644: out += "<|im_start|>"; break;
      case 151645: out += "<|im_end|>"; break;
      case 151669: out += "<|audio_start|>"; break;
      case 151670: out += "<|audio_end|>"; break;
      case 151704: out += "<asr_text>"; break;
      default: out += "<|" + std::to_string(id) + "|>";
    }
  }
  flush();
  return out;
}

}  // namespace tamsel::engine
