#include "player/captions/local_caption_provider.h"

#include "engine/captions/media_captioner.h"
#include "engine/captions/streaming_captioner.h"
#include "player/captions/caption_events.h"

namespace tamsel::player {
namespace {

constexpr std::string_view kEngineKey = "player.captions.engine";

std::string names(const std::vector<engine::CaptionLanguage>& languages) {
  std::string text;
  for (const auto& language : languages) text += (text.empty() ? "" : ",") + language.name;
  return text;
}

std::string sourceName(const std::optional<engine::CaptionLanguage>& source, std::string_view absent) {
  return source ? source->name : std::string(absent);
}

void event(const std::string& text) { CaptionEvents::send("CAPTIONS " + text); }

// A streaming captioner together with the service it runs on, so that a service the provider
// replaces (another recogniser, or a reset) lives as long as the captioners made on it.
class ServiceHoldingEngine final : public engine::ReportingCaptionEngine {
 public:
  ServiceHoldingEngine(std::shared_ptr<engine::InferenceService> service,
                       std::shared_ptr<engine::StreamingCaptioner> captioner)
      : service_(std::move(service)), captioner_(std::move(captioner)) {}
  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource> source,
                                                                  int64_t from, std::optional<int64_t> to) override {
    return captioner_->captions(std::move(source), from, to);
  }
  int64_t readThrough(int64_t count, int64_t to) override { return captioner_->readThrough(count, to); }
  engine::CaptionWindowReport report() override { return captioner_->report(); }

 private:
  std::shared_ptr<engine::InferenceService> service_;  // before the captioner: freed after it
  std::shared_ptr<engine::StreamingCaptioner> captioner_;
};

}  // namespace

LocalCaptionProvider::LocalCaptionProvider(std::string name,
                                           std::shared_ptr<engine::TranslationAdapterStore> adapterStore,
                                           std::function<std::string()> memoryLine, LoadASR loadASR,
                                           StreamingSettings settings, engine::ModelGate& gate, platform::Clock& clock)
    : name_(std::move(name)),
      adapterStore_(std::move(adapterStore)),
      memoryLine_(std::move(memoryLine)),
      loadASR_(std::move(loadASR)),
      settings_(std::move(settings)),
      gate_(gate),
      clock_(clock) {}

void LocalCaptionProvider::reset() {
  const std::scoped_lock hold(lock_);
  loading_.reset();
  streaming_.reset();
}

std::expected<std::shared_ptr<engine::InferenceService>, CaptionUnavailable> LocalCaptionProvider::streamingService(
    const std::shared_ptr<engine::OfflineASR>& asr) {
  const std::scoped_lock hold(lock_);
  if (streaming_ && streaming_->model == asr.get()) return streaming_->service;
  auto made = gate_.background([&] { return engine::InferenceService::sharing(*asr, clock_); });
  if (!made) return std::unexpected(CaptionUnavailable{description(made.error())});
  std::shared_ptr<engine::InferenceService> service(std::move(*made));
  streaming_ = Streaming{asr.get(), service};
  return service;
}

platform::async::Async<CaptionEngineResult> LocalCaptionProvider::engine(
    std::optional<engine::CaptionLanguage> sourceLanguage, std::vector<engine::CaptionLanguage> targets,
    engine::CaptionEngineKind kind) {
  std::shared_ptr<Load> load;
  {
    const std::scoped_lock hold(lock_);
    if (!loading_) {
      LoadASR loadASR = loadASR_;
      loading_ = std::make_shared<Load>(platform::async::detached(
          [loadASR]() -> platform::async::Async<LoadResult> {
            co_return co_await loadASR();
          }));
    }
    load = loading_;
  }
  auto loaded = co_await load->value();
  if (!loaded) {
    {
      const std::scoped_lock hold(lock_);
      if (loading_ == load) loading_.reset();
    }
    co_return std::unexpected(loaded.error());
  }
  const std::shared_ptr<engine::OfflineASR> asr = *loaded;

  std::vector<engine::RoutedAdapter> adapters;
  if (adapterStore_ && !targets.empty()) {
    adapters = co_await adapterStore_->adapters(sourceLanguage, targets);
    std::string list;
    for (const auto& routed : adapters)
      list += (list.empty() ? "" : " ") + routed.entry.id + " " +
              std::to_string((routed.adapter ? routed.adapter->residentBytes() : 0) / 1048576) + "MB";
    if (adapters.empty()) list = "none (shared weights)";
    event("adapters for " + sourceName(sourceLanguage, "any source") + " → " + names(targets) + ": " + list +
          (memoryLine_ ? "; " + memoryLine_() : ""));
  }

  if (kind == engine::CaptionEngineKind::streaming && asr->timingHead) {
    auto service = streamingService(asr);
    if (!service) co_return std::unexpected(std::move(service.error()));
    event(settings_.chooseHead(**service, *asr));
    const StreamingSettings& settings = settings_;
    auto captioner = engine::StreamingCaptioner::player(
        **service, sourceLanguage, targets, adapters, std::nullopt, nullptr,
        [&settings](engine::StreamingCaptionerConfig& config) { settings.apply(config); }, gate_);
    if (!captioner) co_return std::unexpected(CaptionUnavailable{captioner.error().description()});
    event("engine: streaming lanes, source " + sourceName(sourceLanguage, "detected") + ", targets " + names(targets) +
          ", drafter " + ((*captioner)->drafter() ? "Brannet" : "none") + "; " + settings_.summary());
    (*captioner)->workLog = [](const std::string& line) { CaptionEvents::send(line); };
    co_return std::make_shared<ServiceHoldingEngine>(*service, *captioner);
  }
  if (kind == engine::CaptionEngineKind::streaming) {
    CaptionEvents::send("CAPTIONS engine: streaming needs the timing head; this pack has none: segments");
    log_.info("streaming captions need the timing head; this pack has none: segment captions");
  } else {
    event("engine: segments, source " + sourceName(sourceLanguage, "detected") + ", targets " + names(targets));
  }
  co_return engine::MediaCaptioner::player(asr, sourceLanguage, targets, adapters, std::nullopt, gate_);
}

engine::CaptionEngineKind defaultCaptionEngineKind(std::optional<std::string_view> flavour) {
  return flavour == "canary" ? engine::CaptionEngineKind::streaming : engine::CaptionEngineKind::segments;
}

engine::CaptionEngineKind captionEngineKindSetting(const platform::UserDefaults& defaults,
                                                   const LaunchOverrides& overrides,
                                                   std::optional<std::string_view> flavour) {
  std::optional<std::string> text = overrides.value(kEngineKey);
  if (!text) text = defaults.stringForKey(kEngineKey);
  if (text == "segments") return engine::CaptionEngineKind::segments;
  if (text == "streaming") return engine::CaptionEngineKind::streaming;
  return defaultCaptionEngineKind(flavour);
}

void setCaptionEngineKindSetting(platform::UserDefaults& defaults, engine::CaptionEngineKind kind) {
  (void)defaults.set(platform::DefaultsValue(kind == engine::CaptionEngineKind::streaming ? "streaming" : "segments"),
                     kEngineKey);
}

}  // namespace tamsel::player
