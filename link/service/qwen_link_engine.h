#pragma once
// QwenMacLinkEngine: what the protocol server needs of the speech engine, over the application's
// QwenEngine. It opens live dictation sessions for link peers (QwenMacLinkSession), chooses the
// captioner of a caption window (the segment captioner, or the kept streaming captioner when the peer
// asks for one and the model has a timing head), answers status and statistics, and hands the mods
// requests to the mods service. It keeps no state of its own beyond the streaming-captioner shelf,
// which the link service releases as a swap holder; every engine step runs on the engine's actor.
//
// What it needs of the application reaches it as functions (the reports' recorder, the player's
// streaming-caption settings), so that link/ includes nothing of app/ or player/.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/adapter/qwen_engine.h"
#include "engine/captions/streaming_captioner.h"
#include "engine/streaming/model_gate.h"
#include "link/jobs/file_transcription_job_engine.h"
#include "link/server/link_engine.h"
#include "link/service/file_job_towers.h"
#include "link/service/mods_service.h"

namespace tamsel::link {

struct QwenLinkEngineConfig {
  std::shared_ptr<engine::adapter::QwenEngine> engine;
  ModsService::Services mods;
  // Drops the kept recording of a session id, if any (the reports' DictationRecorder.abandon); called
  // with ended true once a link session has finished. May be unset.
  std::function<void(const std::string& sessionID, bool ended)> abandonRecording;
  // Applies the stored streaming-captioner settings and then the peer's overrides to a configuration
  // (the player's StreamingSettings.apply). May be unset: the overrides are then not applied.
  std::function<void(engine::StreamingCaptionerConfig&, const std::map<std::string, std::string>&)>
      applyStreamingSettings;
  // The application's bundle id, version and build; the statistics fill in os and pid.
  engine::TamselStats::App app;
  // Where the streaming captioner is kept between windows; the process's own unless a test gives one.
  std::shared_ptr<engine::StreamingCaptionerShelf> streamingCaptioners;
  // The provenance of the file jobs' pack folders; none: one over the mods' registry road.
  std::shared_ptr<FileJobPackSources> packSources;
  // File jobs wait for a model on it (the continuous clock unless a test gives one).
  platform::Clock* clock = &platform::Clock::continuous();
};

class QwenMacLinkEngine final : public MacLinkEngine {
 public:
  explicit QwenMacLinkEngine(QwenLinkEngineConfig config);

  // The process's one streaming-captioner shelf, made empty on first use.
  static const std::shared_ptr<engine::StreamingCaptionerShelf>& sharedStreamingCaptioners();

  using MacLinkEngine::openSession;
  platform::async::Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> openSession(
      std::optional<std::string> language) override;
  platform::async::Async<EngineResult<std::shared_ptr<MacLinkEngineSession>>> openSession(
      std::optional<std::string> language, std::string client) override;
  bool offersMods() const override { return true; }
  platform::async::Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> mods() override;
  platform::async::Async<std::expected<protocol::ModsListing, protocol::ProtocolError>> chooseMod(
      std::optional<std::string> id) override;
  platform::async::Async<std::optional<engine::TamselStats>> stats() override;
  platform::async::Async<protocol::Status> status() override;
  platform::async::Async<EngineResult<std::shared_ptr<engine::ReportingCaptionEngine>>> captioner(
      std::optional<std::string> sourceLanguage, std::vector<std::string> targets, engine::CaptionEngineKind engine,
      std::optional<std::map<std::string, std::string>> streamingSettings) override;

  // The recogniser file jobs run on and its pack's provenance. While a model is on its way it asks again
  // every 2 s, for up to 30 minutes; with none on its way it fails at once (QwenEngine::modelAbsence);
  // a model without a pack folder is refused (noPackText).
  platform::async::Async<std::expected<FileTranscriptionJobEngine::Towers, std::string>> fileJobTowers();

  // The shelf's settings key: "key=value" by ascending key, joined with ",".
  const QwenLinkEngineConfig& config() const { return config_; }

  static std::string settingsKey(const std::map<std::string, std::string>& settings);
  // The status of a loaded model (none: still loading) and the gate's state.
  static protocol::Status statusOf(const std::optional<engine::adapter::QwenEngine::StatsModel>& model,
                                   const engine::ModelGate::State& gate);
  // The kernel's uname text: system, release, version and machine.
  static std::string kernelText();
  // VmRSS of /proc/self/status in bytes; 0 when it cannot be read.
  static std::uint64_t residentBytes();

 private:
  QwenLinkEngineConfig config_;
};

// One live session of a link peer over the engine's dictation session; feeds, finish and abandon
// follow each other (one live run calls them), each on the engine's actor.
class QwenMacLinkSession final : public MacLinkEngineSession {
 public:
  QwenMacLinkSession(std::shared_ptr<engine::adapter::STTEngine> engine, engine::adapter::StreamingSession session,
                     std::function<void(const std::string&, bool)> abandonRecording);

  platform::async::Async<EngineResult<std::string>> feed(std::vector<float> samples) override;
  // No update from the engine: the previous text and no counts.
  platform::async::Async<EngineResult<LiveFeed>> feedUpdate(std::vector<float> samples) override;
  // The final text; the session's recording is then dropped, ended.
  platform::async::Async<EngineResult<std::string>> finish() override;
  platform::async::Async<void> abandon() override;

 private:
  std::shared_ptr<engine::adapter::STTEngine> engine_;
  engine::adapter::StreamingSession session_;
  std::function<void(const std::string&, bool)> abandonRecording_;
  std::string latest_;
};

}  // namespace tamsel::link
