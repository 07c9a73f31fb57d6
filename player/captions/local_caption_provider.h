#pragma once
// LocalCaptionProvider: the caption place `thisDevice`: caption engines made by the speech engine in
// this process. It loads the model pack's offline recogniser once through the host's closure (two
// requests at once share one load; a failed load is tried again on the next request), fetches
// translation adapters for the requested languages, and builds either the streaming captioner (on a
// streaming service that shares the recogniser's weights; it needs the pack's timing head) or the
// segment captioner (kind `segments`, and the fallback for a pack without timing head). Every
// decision goes to CaptionEvents as a "CAPTIONS " line.
//
// Threads: requests may come from any task. The lock guards the shared load and the streaming
// service; it is released before the load is awaited but held while the streaming service is made
// inside the model gate, so a second streaming request waits while the first waits for a dictation.
// The load runs as a task of its own, so cancelling one requester does not cancel it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/translation_adapter_store.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/model_gate.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/os/logger.h"
#include "player/captions/caption_router.h"
#include "player/captions/launch_overrides.h"
#include "player/captions/streaming_settings.h"

namespace tamsel::player {

class LocalCaptionProvider final : public CaptionPlace {
 public:
  // The host's load: the recogniser of the pack to caption with, or why it cannot be had (with the
  // offer that mends it, when there is one: the way to a model where none is installed).
  using LoadResult = std::expected<std::shared_ptr<engine::OfflineASR>, CaptionUnavailable>;
  using LoadASR = std::function<platform::async::Async<LoadResult>()>;

  // `gate` (the process's model gate) and `clock` (times the streaming service) outlive the provider
  // and the engines it makes.
  LocalCaptionProvider(std::string name, std::shared_ptr<engine::TranslationAdapterStore> adapterStore,
                       std::function<std::string()> memoryLine, LoadASR loadASR, StreamingSettings settings,
                       engine::ModelGate& gate, platform::Clock& clock);

  CaptionPlaceKind kind() const override { return CaptionPlaceKind::thisDevice; }
  std::string name() const override { return name_; }
  std::string preparing() const override { return "loading the model"; }
  using CaptionProvider::engine;
  platform::async::Async<CaptionEngineResult> engine(std::optional<engine::CaptionLanguage> sourceLanguage,
                                                     std::vector<engine::CaptionLanguage> targets,
                                                     engine::CaptionEngineKind kind) override;
  // Forgets the load and the streaming service: the next request loads again.
  void reset();

 private:
  using Load = platform::async::Task<LoadResult>;
  struct Streaming {
    const engine::OfflineASR* model = nullptr;  // identity only
    std::shared_ptr<engine::InferenceService> service;
  };

  std::expected<std::shared_ptr<engine::InferenceService>, CaptionUnavailable> streamingService(
      const std::shared_ptr<engine::OfflineASR>& asr);

  std::string name_;
  std::shared_ptr<engine::TranslationAdapterStore> adapterStore_;
  std::function<std::string()> memoryLine_;
  LoadASR loadASR_;
  StreamingSettings settings_;
  engine::ModelGate& gate_;
  platform::Clock& clock_;
  platform::Logger log_{"org.tamsel.player", "captions"};
  std::mutex lock_;  // the two fields below
  std::shared_ptr<Load> loading_;
  std::optional<Streaming> streaming_;
};

// Which caption engine the player asks for: "player.captions.engine" from the launch overrides,
// else the standard defaults; "segments" or "streaming", anything else (or nothing) the build's
// default: `streaming` for the "canary" flavour, else `segments`.
engine::CaptionEngineKind defaultCaptionEngineKind(std::optional<std::string_view> flavour);
engine::CaptionEngineKind captionEngineKindSetting(const platform::UserDefaults& defaults,
                                                   const LaunchOverrides& overrides,
                                                   std::optional<std::string_view> flavour);
// Stores the kind; an override still wins on the next read.
void setCaptionEngineKindSetting(platform::UserDefaults& defaults, engine::CaptionEngineKind kind);

}  // namespace tamsel::player
