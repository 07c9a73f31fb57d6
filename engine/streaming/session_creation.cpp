// Session creation: policies checked, the prompt built, the ring sized and the streaming session made
// before the session enters the table; any failure leaves the table unchanged.
#include <algorithm>

#include "engine/diagnostics/numerics_dump.h"
#include "engine/pack_format/pack_identity.h"
#include "engine/streaming/trimmed_text.h"
#include "engine/streaming/inference_service.h"

namespace tamsel::engine {
namespace {

// The raw bytes of an array in its own element type, row-major.
std::vector<uint8_t> bytesOf(const mx::array& array) {
  const mx::array c = mx::contiguous(array);
  const auto* data = static_cast<const uint8_t*>(c.raw_data());
  return std::vector<uint8_t>(data, data + c.nbytes());
}

}  // namespace

std::expected<platform::Uuid, SessionCreationError> InferenceService::createSession(
    std::optional<EncoderStreamPolicy> encoderPolicy, std::optional<RewindDecodePolicy> decodePolicy,
    std::optional<ASRLanguage> language) {
  return createPrimedSession({.encoderPolicy = std::move(encoderPolicy),
                              .decodePolicy = std::move(decodePolicy),
                              .language = language});
}

std::expected<platform::Uuid, SessionCreationError> InferenceService::createPrimedSession(
    const PrimedSessionOptions& options) {
  lastPrimerReuse = {};
  std::optional<LivePrimer> primer = options.primer;
  if (options.leftContext) {
    auto joined = withLeftContext(primer, *options.leftContext);
    if (!joined) return std::unexpected(joined.error());
    primer = std::move(*joined);
  }
  const EncoderStreamPolicy encoderPolicy = options.encoderPolicy.value_or(rewindEncoderPolicy);
  const RewindDecodePolicy decodePolicy = options.decodePolicy.value_or(rewindDecodePolicy);

  // Settings are outside input: refuse what the streaming session would otherwise stop the process for.
  const int64_t windowChunks = encoder->config.maxSpanChunks();
  const int64_t chunkFrames = encoder->config.chunkFrames();
  if (!encoderPolicy.fits(windowChunks))
    return refuseSetup("encoder policy " + encoderPolicy.description() +
                       " spans more chunks than the encoder's window of " + std::to_string(windowChunks));
  if (encoderPolicy.pulseFrames && (*encoderPolicy.pulseFrames < 1 || *encoderPolicy.pulseFrames > chunkFrames))
    return refuseSetup("encoder policy " + encoderPolicy.description() + " pulses every " +
                       std::to_string(*encoderPolicy.pulseFrames) + " frames, outside 1 … " +
                       std::to_string(chunkFrames));
  if (!commit_ && decodePolicy.textSlots <= drainTextReserve)
    return refuseSetup("decode policy of " + std::to_string(decodePolicy.textSlots) +
                       " text slots leaves no room beyond the drain text reserve of " +
                       std::to_string(drainTextReserve));
  if (commit_ && commit_->pulseMs / 10 < 1)
    return refuseSetup("commit pulse of " + std::to_string(commit_->pulseMs) + " ms is shorter than one mel frame");

  const platform::Uuid id = platform::Uuid::random();

  std::vector<int32_t> taskPrefixIDs;
  const std::optional<std::string> historyText = primer ? primer->historyText() : std::nullopt;
  if (options.header) {
    auto headerIDs = encodeText(" " + *options.header);
    if (!headerIDs) return std::unexpected(headerIDs.error());
    taskPrefixIDs.push_back(ASRLanguage::headerWordToken);
    taskPrefixIDs.insert(taskPrefixIDs.end(), headerIDs->begin(), headerIDs->end());
    taskPrefixIDs.push_back(ASRLanguage::transcriptMarkerToken);
    if (historyText) {
      auto historyIDs = encodeText(trimmedText(*historyText));
      if (!historyIDs) return std::unexpected(historyIDs.error());
      taskPrefixIDs.insert(taskPrefixIDs.end(), historyIDs->begin(), historyIDs->end());
    }
  } else {
    auto prefix = taskPrefix(options.language, primer, options.historyLayout, options.headerLanguages);
    if (!prefix) return std::unexpected(prefix.error());
    taskPrefixIDs = std::move(*prefix);
  }

  const auto& adapter = options.adapter;
  if (!commit_ && adapter) {
    if (auto fits = adapter->check(decoder->config); !fits) return std::unexpected(fits.error());
    if (modFence) {
      const auto verdict = ModCompatibility::check(adapter->base(), *modFence);
      if (auto refused = ModCompatibility::refusal(adapter->name(), verdict, *modFence))
        return std::unexpected(std::move(*refused));
    }
  }
  if (commit_ && (taskPrefixIDs.size() != 3 || primer || adapter))
    return refuseSetup(
        "a commit-mode session takes a three-token task prefix, no primer and no adapter; this one has " +
        std::to_string(taskPrefixIDs.size()) + " tokens" + (primer ? ", a primer" : "") +
        (adapter ? ", an adapter" : ""));

  auto primerRows = primerPrefix(primer, taskPrefixIDs,
                                 !options.language && options.historyLayout == HistoryLayout::splitTurns);
  if (!primerRows) return std::unexpected(primerRows.error());
  std::optional<mx::array> prefixRows = std::move(*primerRows);

  if (!commit_ && adapter && adapter->readsSections() && options.contextText) {
    auto section = sectionPrefix(*adapter, *options.contextText);
    if (!section) return std::unexpected(section.error());
    const mx::array base = prefixRows ? *prefixRows : embed(streamingPrefixIDs);
    prefixRows = mx::concatenate({*section, mx::astype(base, section->dtype())}, 1);
  }

  if (NumericsDump::enabled()) {
    const auto* history = primer ? std::get_if<LivePrimer::History>(&primer->value) : nullptr;
    NumericsDump::Line line{.kind = "session",
                            .primerAudio = NumericsDump::hash(history ? std::span<const float>(history->audio)
                                                                      : std::span<const float>())};
    if (prefixRows) {
      line.prefix = NumericsDump::hash(std::span<const uint8_t>(bytesOf(*prefixRows)));
      line.prefixRows = prefixRows->shape(1);
    }
    NumericsDump::write(std::move(line));
  }

  const int64_t prefixSlots = commit_ ? 4 : prefixRows ? prefixRows->shape(1) : 4;
  const int64_t audioSlots = commit_ ? 104 : options.audioSlots.value_or(104);
  const int64_t taskPrefixSlots = commit_ ? 3 : int64_t(taskPrefixIDs.size());
  const int64_t textSlots = commit_ ? 45 : decodePolicy.textSlots;
  if (audioSlots < 1)
    return refuseSetup("a session ring needs at least one audio slot, not " + std::to_string(audioSlots));
  if (prefixSlots + audioSlots + 6 + taskPrefixSlots + textSlots > ringPositionLimit)
    return std::unexpected(InferenceError::primerTooLong(prefixSlots, ringPositionLimit));

  auto tracker = makeTracker();
  if (!tracker) return refuseSetup("no voice-activity tracker: its frame scorer could not be created");

  const RingLayout layout(prefixSlots, audioSlots, 6, taskPrefixSlots, textSlots);
  auto cache = std::make_shared<RingKVCache>(layout, decoder->config.nLayers, decoder->config.nKVHeads,
                                             decoder->config.headDim, 1, commit_ ? mx::float16 : kvDType);
  auto session = std::make_shared<StreamingSession>(
      decoder, encoder, std::move(cache), MelConfig{16000, 400, 160, 128},
      std::vector<int32_t>(streamingPrefixIDs.begin(), streamingPrefixIDs.end()),
      std::vector<int32_t>(bridgeIDs.begin(), bridgeIDs.end()), taskPrefixIDs, clock_);
  session->goldenRecorder = decoder->goldenRecorder;
  session->lane0().setPrefixEmbeds(prefixRows);
  PulseLoop& loop = session->pulseLoop();
  loop.setAdapter(adapter);
  if (!commit_) {
    session->encoderFusion = encoderFusion_;
    session->setEncoderPolicy(encoderPolicy);
    session->setEncoderDType(encoderDType);
    session->setHistorySeconds(options.historySeconds);
    configureRewind(session->lane0(), decodePolicy);
    reuseScaffold(session->lane0(), prefixRows, adapter);
    if (pauseRows && !timingHead)
      if (auto given = session->setPauseRows(*pauseRows); !given) return refuseSetup(given.error().description());
  } else {
    session->commitMode = true;
    session->commitPulseFrames = commit_->pulseMs / 10;
    loop.commitMargin = commit_->margin;
    loop.commitPunctTop1 = commit_->punctTop1;
    loop.commitAgreePulses = commit_->agreePulses;
    loop.commitVocab = commitVocab_;
    loop.lexicon = lexicon_;
    if (commit_->lookahead) {
      session->commitLookahead = commit_->lookahead;
      session->slideChunks = commit_->slideChunks;
    }
  }

  const bool endsWithHeaderWord = !taskPrefixIDs.empty() && taskPrefixIDs.back() == ASRLanguage::headerWordToken;
  const bool opensAssistantTurn = taskPrefixIDs.size() >= 2 && taskPrefixIDs[taskPrefixIDs.size() - 2] == 77091 &&
                                  taskPrefixIDs.back() == 198;
  const bool writesHeader = taskPrefixIDs.empty() || endsWithHeaderWord || opensAssistantTurn;
  loop.headerAfterPrefix = writesHeader;

  auto state = std::make_unique<SessionState>(std::move(*tracker), std::move(session), writesHeader);
  state->primary.prefixOpensHeader = endsWithHeaderWord;
  state->scheduledSource16k = options.sourceStart;
  if (primer)
    if (const auto* speech = std::get_if<LivePrimer::Speech>(&primer->value); speech && !speech->samples.empty())
      state->pendingSpeechPrimer = speech->samples;
  sessions_.emplace(id, std::move(state));
  return id;
}

}  // namespace tamsel::engine
