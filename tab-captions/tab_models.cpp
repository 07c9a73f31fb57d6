#include "tab-captions/tab_models.h"

#include "engine/captions/media_captioner.h"
#include "engine/encoder/audio_encoder_config.h"
#include "engine/streaming/model_gate.h"

namespace tamsel::tab_captions {
namespace {

std::expected<engine::TranscriptSnapshot, std::string> textError(
    std::expected<engine::TranscriptSnapshot, engine::InferenceError> result) {
  if (!result) return std::unexpected(result.error().description());
  return std::move(*result);
}

}  // namespace

std::expected<std::shared_ptr<InferenceServiceLiveSession>, std::string> InferenceServiceLiveSession::open(
    std::shared_ptr<engine::InferenceService> service, std::optional<engine::ASRLanguage> language,
    const engine::EncoderStreamPolicy& policy) {
  auto id = service->createSession(policy, std::nullopt, language);
  if (!id) return std::unexpected(engine::description(id.error()));
  return std::make_shared<InferenceServiceLiveSession>(std::move(service), *id);
}

TabLiveFactory InferenceServiceLiveSession::factory(std::shared_ptr<engine::InferenceService> service) {
  return factory([service]() -> std::expected<std::shared_ptr<engine::InferenceService>, std::string> { return service; });
}

TabLiveFactory InferenceServiceLiveSession::factory(Resolver resolving) {
  return [resolving = std::move(resolving)](std::optional<engine::ASRLanguage> language,
                                            const engine::EncoderStreamPolicy& policy)
             -> std::expected<std::shared_ptr<TabLiveSession>, std::string> {
    auto service = resolving();
    if (!service) return std::unexpected(service.error());
    auto session = open(std::move(*service), language, policy);
    if (!session) return std::unexpected(session.error());
    return std::move(*session);
  };
}

std::expected<engine::TranscriptSnapshot, std::string> InferenceServiceLiveSession::append(std::span<const float> samples) {
  return textError(service_->append(id_, samples, tabSampleRate));
}

std::expected<engine::TranscriptSnapshot, std::string> InferenceServiceLiveSession::finish() {
  return textError(service_->finish(id_));
}

void InferenceServiceLiveSession::close() { service_->remove(id_); }

TabModels::TabModels(TabLiveFactory live, TabTranslationFactory translation, std::shared_ptr<engine::OfflineASR> asr,
                     std::shared_ptr<engine::WordTimer> timer, engine::MediaCaptionerConfig segmentsBase,
                     MakeTranslator makeTranslator, engine::EncoderStreamPolicy encoderPolicy, std::string modelName,
                     MakeCaptioner makeCaptioner)
    : live_(std::move(live)),
      translation_(std::move(translation)),
      asr_(std::move(asr)),
      timer_(std::move(timer)),
      segmentsBase_(std::move(segmentsBase)),
      makeTranslator_(std::move(makeTranslator)),
      encoderPolicy_(std::move(encoderPolicy)),
      modelName_(std::move(modelName)),
      customCaptioner_(static_cast<bool>(makeCaptioner)),
      makeCaptioner_(std::move(makeCaptioner)) {
  if (!makeCaptioner_) {
    makeCaptioner_ = [](std::shared_ptr<engine::OfflineASR> asr, std::shared_ptr<engine::WordTimer> timer,
                        std::shared_ptr<engine::Translator> translator, const engine::MediaCaptionerConfig& config) {
      return std::static_pointer_cast<engine::CaptionEngine>(engine::MediaCaptioner::make(
          std::move(asr), std::move(timer), std::move(translator), config, engine::ModelGate::shared()));
    };
  }
}

double TabModels::pulseSeconds() const {
  int64_t frames = encoderPolicy_.pulseFrames.value_or(2 * engine::AudioEncoderConfig::qwen3ASR.nWindow);
  return static_cast<double>(frames) / 100.0;
}

std::vector<TabLane> TabModels::available() const {
  std::vector<TabLane> lanes;
  if (live_) lanes.push_back(TabLane::live);
  if (servesSegments()) lanes.push_back(TabLane::segments);
  if (translation_) lanes.push_back(TabLane::translation);
  return lanes;
}

engine::MediaCaptionerConfig TabModels::captionerConfig(const std::optional<engine::CaptionLanguage>& language,
                                                        const std::optional<engine::CaptionLanguage>& target) const {
  engine::MediaCaptionerConfig config = segmentsBase_;
  config.sourceLanguage = language;
  config.targets.clear();
  if (target) config.targets.push_back(*target);
  config.align = static_cast<bool>(timer_);
  return config;
}

std::shared_ptr<engine::CaptionEngine> TabModels::captioner(const std::optional<engine::CaptionLanguage>& language,
                                                            const std::optional<engine::CaptionLanguage>& target) const {
  if (!servesSegments()) return nullptr;
  std::shared_ptr<engine::Translator> translator;
  if (target && makeTranslator_) translator = makeTranslator_(asr_);
  return makeCaptioner_(asr_, timer_, std::move(translator), captionerConfig(language, target));
}

}  // namespace tamsel::tab_captions
