#pragma once
// TabModels: the speech-model resources every caption host of one running tab caption server shares,
// fixed at creation: the live-session and translation-lane factories, the segment captioner's
// recogniser, word timer, base settings and translator maker, the one serial inference queue
// ("org.tamsel.player.tab-live") on which all hosts run their model work, the live encoder policy and
// the announced model name. Any thread may read it.
//
// TabLiveSession: one live recognition session as the host's live lane drives it;
// InferenceServiceLiveSession is one on the streaming recogniser. No lock: the hosts call sessions on
// the inference queue, one call at a time.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/captions/caption_engine.h"
#include "engine/captions/translation_records.h"
#include "engine/captions/word_timer.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/inference_service.h"
#include "platform/async/serial_queue.h"
#include "tab-captions/tab_messages.h"
#include "tab-captions/tab_translation_lane.h"

namespace tamsel::tab_captions {

class TabLiveSession {
 public:
  virtual ~TabLiveSession() = default;
  // The snapshot after the recognition work the new mono 16 kHz audio made due; errors as text.
  virtual std::expected<engine::TranscriptSnapshot, std::string> append(std::span<const float> samples) = 0;
  // Ends the audio: the final snapshot.
  virtual std::expected<engine::TranscriptSnapshot, std::string> finish() = 0;
  // Releases the session; nothing else is called after it.
  virtual void close() = 0;
};

// Opens a live session for a language (none: detect) with the live encoder policy.
using TabLiveFactory = std::function<std::expected<std::shared_ptr<TabLiveSession>, std::string>(
    std::optional<engine::ASRLanguage> language, const engine::EncoderStreamPolicy& policy)>;

class InferenceServiceLiveSession final : public TabLiveSession {
 public:
  // Opens the session (no decode policy: the service's default); fails with the service's refusal.
  static std::expected<std::shared_ptr<InferenceServiceLiveSession>, std::string> open(
      std::shared_ptr<engine::InferenceService> service, std::optional<engine::ASRLanguage> language,
      const engine::EncoderStreamPolicy& policy);
  // Sessions on one service.
  static TabLiveFactory factory(std::shared_ptr<engine::InferenceService> service);
  // Sessions on whatever service the resolver answers at each call (so the factory may be made before
  // the engine has loaded): the resolver's error is the factory's, and nothing is opened.
  using Resolver = std::function<std::expected<std::shared_ptr<engine::InferenceService>, std::string>()>;
  static TabLiveFactory factory(Resolver resolving);

  InferenceServiceLiveSession(std::shared_ptr<engine::InferenceService> service, platform::Uuid id)
      : service_(std::move(service)), id_(id) {}
  const platform::Uuid& id() const { return id_; }

  std::expected<engine::TranscriptSnapshot, std::string> append(std::span<const float> samples) override;
  std::expected<engine::TranscriptSnapshot, std::string> finish() override;
  // Removes the session from the service (dropping the object does not).
  void close() override;

 private:
  std::shared_ptr<engine::InferenceService> service_;
  platform::Uuid id_;
};

class TabModels {
 public:
  using MakeTranslator = std::function<std::shared_ptr<engine::Translator>(std::shared_ptr<engine::OfflineASR>)>;
  // How a segment captioner is made; the default is MediaCaptioner::make on the shared model gate.
  // Tests hand their own in; a given maker serves the segments lane even without a recogniser.
  using MakeCaptioner = std::function<std::shared_ptr<engine::CaptionEngine>(
      std::shared_ptr<engine::OfflineASR>, std::shared_ptr<engine::WordTimer>, std::shared_ptr<engine::Translator>,
      const engine::MediaCaptionerConfig&)>;

  TabModels(TabLiveFactory live, TabTranslationFactory translation, std::shared_ptr<engine::OfflineASR> asr,
            std::shared_ptr<engine::WordTimer> timer, engine::MediaCaptionerConfig segmentsBase,
            MakeTranslator makeTranslator, engine::EncoderStreamPolicy encoderPolicy, std::string modelName,
            MakeCaptioner makeCaptioner = {});

  const TabLiveFactory& live() const { return live_; }
  const TabTranslationFactory& translation() const { return translation_; }
  const std::shared_ptr<engine::OfflineASR>& asr() const { return asr_; }
  const std::shared_ptr<engine::WordTimer>& timer() const { return timer_; }
  const engine::MediaCaptionerConfig& segmentsBase() const { return segmentsBase_; }
  const engine::EncoderStreamPolicy& encoderPolicy() const { return encoderPolicy_; }
  const std::string& modelName() const { return modelName_; }
  const platform::SerialQueue& inferenceQueue() const { return inferenceQueue_; }

  // The policy's pulse frames (else one encoder chunk, 100 frames) ÷ 100: the pulse hosts announce.
  double pulseSeconds() const;
  // live (with a live factory), segments (with a recogniser), translation (with a translation factory).
  std::vector<TabLane> available() const;
  // A new segment captioner for a source language (none: detect) and an optional target: the base
  // settings with these languages, align exactly when there is a word timer, and a new translator
  // when there is a target. None without a recogniser.
  std::shared_ptr<engine::CaptionEngine> captioner(const std::optional<engine::CaptionLanguage>& language,
                                                   const std::optional<engine::CaptionLanguage>& target) const;
  // The settings captioner() gives its captioner.
  engine::MediaCaptionerConfig captionerConfig(const std::optional<engine::CaptionLanguage>& language,
                                               const std::optional<engine::CaptionLanguage>& target) const;

 private:
  bool servesSegments() const { return asr_ || customCaptioner_; }

  TabLiveFactory live_;
  TabTranslationFactory translation_;
  std::shared_ptr<engine::OfflineASR> asr_;
  std::shared_ptr<engine::WordTimer> timer_;
  engine::MediaCaptionerConfig segmentsBase_;
  MakeTranslator makeTranslator_;
  platform::SerialQueue inferenceQueue_{"org.tamsel.player.tab-live"};
  engine::EncoderStreamPolicy encoderPolicy_;
  std::string modelName_;
  bool customCaptioner_;
  MakeCaptioner makeCaptioner_;
};

}  // namespace tamsel::tab_captions
