#pragma once
// QwenEngine: the application's speech engine. It loads the chosen model (a registry pack installed
// under the packs root, a pack folder, or a developer checkpoint), swaps and unloads it, and runs
// dictation sessions behind STTEngine, each through its own DictationDriver on the loaded
// InferenceService and optionally recorded.
//
// An actor: every operation runs on its own strand, one at a time; model work runs synchronously on it.
// Each dictation session holds the model gate's interactive count from its creation until its finish or
// abandon (an unload ends the holds of the sessions still open), and its feeds and finish run inside
// `ModelGate::interactive`, so background model work never starts while a dictation is open. A swap
// waits until no dictation is open, awaits every holder's release, drops the model inside the gate, loads
// the new one and resumes the holders. Progress and activity handlers may be called from any thread.
//
// After every load, when dictations start with a primer, the primer warm-up builds that primer's
// scaffold as background work of the gate (on the shared pool, holding the service it warms), so the
// next dictation adopts it; a dictation opened first keeps it waiting. Creating a dictation's session is
// model work too and runs inside `ModelGate::interactive`.
#include <chrono>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/adapter/engine_settings.h"
#include "engine/adapter/pack_activity.h"
#include "engine/adapter/stt_engine.h"
#include "engine/adapter/timed_clip_text.h"
#include "engine/captions/tamsel_stats.h"
#include "engine/packs/registry/pack_registry.h"
#include "engine/streaming/asr_language.h"
#include "engine/streaming/live_primer.h"
#include "platform/async/actor.h"
#include "platform/async/continuation.h"
#include "platform/async/task.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"

namespace tamsel::engine {
class DictationDriver;
class DictationRecording;
struct DictationSetup;
class InferenceService;
class OfflineASR;
class ModelGate;
struct PauseRowWeights;
class TranslationAdapterStore;
}  // namespace tamsel::engine

namespace tamsel::engine::adapter {

// What the engine works with, given by whoever builds it up (the application, or a test).
struct QwenEngineEnvironment {
  std::shared_ptr<platform::UserDefaults> defaults{};  // the app-group suite it reads; none: every fallback
  platform::Clock& clock;                            // times loads, feeds and recordings
  ModelGate& gate;                                   // the process's model gate
  MLXPackStore::Network* network = nullptr;          // the registry road; none: registry packs cannot load
  // The application passes QwenEngineSettings::packsRoot() and dictationAdaptersRoot().
  std::filesystem::path packsRoot{};
  std::filesystem::path dictationAdaptersRoot{};
  // Where the translation adapters live; empty: QwenEngine::translationAdaptersRoot().
  std::filesystem::path translationAdaptersRoot{};
  bool canary = false;  // a canary build (TamselIdentity): pause rows and live speed follow it
  // Asked on a dictation's first audio with the session's key: the folder to record it under, or
  // none (not recorded).
  std::function<std::optional<std::filesystem::path>(const std::string& key)> recordingBase{};
  // Told what the writer made of that recording (none: it declined) with the driver's id; once told,
  // the recording is the receiver's to finish, and an abandoned or failed session is handed to
  // `recordingAbandoned` (true: its audio was ended) instead of being closed here.
  std::function<void(const std::string& key, const std::string& inferenceID, std::shared_ptr<DictationRecording>)>
      recordingOpened{};
  std::function<void(const std::string& key, bool ended)> recordingAbandoned{};
  std::string build{};  // the build identity written into recordings
  // Told why a recording was refused or its audio stopped (the reports' recording health); may be unset.
  std::function<void(const std::string&)> recordingStopped{};
  // Told, on the engine's executor, when a load is about to construct its service and when a service
  // has been made (before any session); the application leaves them unset.
  std::function<void()> willConstructService{};
  std::function<void(InferenceService&)> didConstructService{};
  // Asked on the engine's executor for the primer each dictation (and the primer warm-up) starts with,
  // with the session's languages (its forced one, else the chosen ones; empty: any); unset or none: no
  // primer, and no warm-up.
  std::function<std::optional<LivePrimer>(std::span<const ASRLanguage> languages)> dictationPrimer{};
};

class QwenEngine final : public STTEngine, public platform::async::Actor {
 public:
  // A fraction (0 to 1) and whether the download waits for the network.
  using DownloadProgress = std::function<void(double, bool)>;
  using PackActivityReport = std::function<void(const std::optional<PackActivity>&)>;
  // Somebody outside the engine that holds model state (the link service): a swap awaits every
  // holder's release, in order, before it drops the model, and every resume after it.
  struct SwapHolder {
    std::string name;
    std::function<platform::async::Async<void>()> release;
    std::function<platform::async::Async<void>()> resume;
  };
  // Called when a dictation that counts vocabulary ends with a non-empty text; unset until the
  // vocabulary road exists.
  using FinalTextHook = std::function<void(const std::string&)>;

  explicit QwenEngine(QwenEngineEnvironment environment);
  // The application's environment: the defaults suite `defaultsSuiteName` (none when it cannot be
  // opened), the process's model gate, the folders of QwenEngineSettings and this build's canary flag.
  static QwenEngineEnvironment environmentFor(std::string_view defaultsSuiteName, platform::Clock& clock, bool canary);
  ~QwenEngine() override;

  // …/Tamsel/translation-adapters in the user's data folder, computed once.
  static const std::filesystem::path& translationAdaptersRoot();
  // The process's one translation adapter store (the built-in catalogue), made with the engine.
  const std::shared_ptr<TranslationAdapterStore>& translationAdapters() const { return translationAdapters_; }

  platform::async::Async<void> setDownloadProgress(DownloadProgress handler);
  platform::async::Async<void> setPackActivityReport(PackActivityReport handler);
  platform::async::Async<void> setFinalTextHook(FinalTextHook hook);
  // The activity last reported (none when none is under way).
  std::optional<PackActivity> lastPackActivity() const;

  // Returns at once when a model is loaded; joins a load under way; otherwise loads the chosen model
  // (chosenSource) as a task of the engine and waits for it. Cancelling the caller cancels that task,
  // which then leaves no service behind. A failure reports a nil pack activity and is returned.
  platform::async::Async<std::expected<void, QwenEngineError>> loadModel();
  // Drops the model, its services and every session (ending their gate holds); no pack is active after.
  platform::async::Async<void> unloadModel();
  // The registry pack's id when the loaded folder is that pack's, else the folder's name, or "checkpoint";
  // none when nothing is loaded.
  platform::async::Async<std::optional<std::string>> activePackID();
  // The multilingual prompt header the recogniser would put before a dictation in these languages
  // (names matched trimmed and lower-cased; unmatched ones dropped), as text: each token's bytes, a
  // token without bytes as "<id>". "model not loaded" without a recogniser, "tokenizer unavailable"
  // when the header cannot be built. A diagnostic; never fails (multilang_header_preview.cpp).
  platform::async::Async<std::string> multilangHeaderPreview(std::vector<std::string> languages);
  // Changes nothing; answers the id in use when `id` is absent or equal to it; modelNotReady without a
  // model, packNotFound for another id.
  platform::async::Async<std::expected<std::string, QwenEngineError>> setActivePack(std::optional<std::string> id);
  // Makes the chosen model the one in use (loading first when none is loaded): cancels an unfinished
  // earlier switch, runs one a generation higher and waits for it; answers the id then in use.
  platform::async::Async<std::expected<std::optional<std::string>, QwenEngineError>> switchToChosenPack();
  // Why no model is loaded while none is on its way (no load or swap under way): for the callers that
  // would otherwise wait for one (file jobs), so that they fail at once with the way to a model.
  struct ModelAbsence {
    bool notDownloaded = false;  // the chosen model is the model cache's, and the cache holds none of it
    std::string repository;      // the chosen model of the cache ("Qwen/Qwen3-ASR-0.6B")
    std::optional<std::string> failure;  // the last load's failure as the log says it
    // One line for a command's user: what is missing and the command that gets it.
    std::string description() const;
  };
  // None while a model is loaded, loading or swapping in, or while none is loaded, none failed yet and
  // the chosen one is there (a load is still to come).
  platform::async::Async<std::optional<ModelAbsence>> modelAbsence();
  platform::async::Async<bool> swapping();
  // Resumes once no swap is under way.
  platform::async::Async<void> waitForSwap();
  platform::async::Async<void> addHolder(SwapHolder holder);
  // Resumes once the primer warm-up started by the last load has ended (at once when none was started).
  platform::async::Async<void> primerWarmUp();
  // The dictation service; none until a model is loaded. Read on the engine's executor only.
  InferenceService* inference() const { return inference_.get(); }
  // The whole-clip recogniser over the loaded dictation model's towers, created once per loaded model
  // after any pack swap has settled (shared_offline_asr.cpp). It has a timing head only when the decoder
  // is 2048 wide: the service's own, else the pack's "timing-head.safetensors" loaded then. modelNotReady
  // without a model; a construction failure is said once as "ENGINE: the whole-clip recogniser did not
  // load: <text>" (loadFailed).
  platform::async::Async<std::expected<std::shared_ptr<OfflineASR>, QwenEngineError>> sharedOfflineASR();
  // The recogniser service of streaming captions, made once per loaded model over the whole-clip
  // recogniser's towers (its timing head, draft head and streaming drafter); modelNotReady without a model.
  platform::async::Async<std::expected<std::shared_ptr<InferenceService>, QwenEngineError>> streamingCaptionService();
  // The loaded model as the statistics describe it; none when nothing is loaded.
  struct StatsModel {
    TamselStats::Pack pack;
    bool draftHead = false;
    bool timingHead = false;
    bool operator==(const StatsModel&) const = default;
  };
  platform::async::Async<std::optional<StatsModel>> statsModel();
  platform::async::Async<std::size_t> openSessions();
  ModelGate& gate() const { return environment_.gate; }
  // The loaded model's short label (the registry pack's id, the folder's name or "checkpoint"), the
  // captioners' pack label; none when nothing is loaded. Read on the engine's executor only.
  std::optional<std::string> packLabel() const;

  // A dictation session for a client outside the application (a linked phone or program) in
  // `language` (none: detection; unsupportedLanguage as parseLanguage says, with no session made):
  // the client's label goes into the session's log line, and only a session that counts vocabulary
  // reaches the final-text hook.
  EngineResult<StreamingSession> createIntegrationSession(bool countsVocabulary, std::string client,
                                                          std::optional<std::string> language = std::nullopt);
  // Pins a session's language (none: detection) before its first audio. unsupportedLanguage as
  // parseLanguage says; sessionNotFound; recognition once audio has been fed.
  EngineResult<void> setLanguage(StreamingSession session, std::optional<std::string> language);
  // What a short 16 kHz clip says, heard at once in a fresh session fed 1600 samples at a time as
  // interactive work (the session counts as an open dictation meanwhile), with each word's time.
  // modelNotReady without a model; a failure of the session is passed on. Writes nothing.
  platform::async::Async<std::expected<TimedClipText, QwenEngineError>> transcribeClipTimed(std::vector<float> clip);

  // STTEngine.
  EngineResult<StreamingSession> createSession(std::string hotwordStore, std::optional<std::string> language) override;
  platform::async::Async<void> setPartialSink(StreamingSession session, PartialSink sink) override;
  EngineResult<std::optional<StreamingUpdate>> feed(StreamingSession session, std::vector<float> samples) override;
  EngineResult<std::optional<StreamingUpdate>> feedFinalizing(StreamingSession session,
                                                              std::vector<float> samples) override;
  EngineResult<FeedResult> finish(StreamingSession session) override;
  platform::async::Async<void> abandonSession(StreamingSession session) override;
  platform::async::Async<std::string> setLeftContext(StreamingSession session, std::string text) override;

  // "Unsupported language: <text>" unless `language` is blank (none: detect) or names a recognition
  // language once trimmed and lower-cased.
  static std::expected<std::optional<std::string>, QwenEngineError> parseLanguage(const std::optional<std::string>& language);

 private:
  struct Loaded;
  struct Session;
  using LoadResult = std::expected<void, QwenEngineError>;

  platform::async::Async<LoadResult> performLoad(ModelSource source, bool replacing);
  platform::async::Async<LoadResult> performSwap(std::uint64_t generation);
  DictationSetup makeSetup(const std::optional<std::string>& language, const std::optional<LeftContext>& leftContext);
  void startPrimerWarmUp();
  std::expected<std::shared_ptr<DictationDriver>, QwenEngineError> makeDriver(const std::optional<std::string>& language,
                                                                              const std::optional<LeftContext>& leftContext);
  // `finalizing`: the dictation's last feed, its finish next (DictationDriver::appendFinalizing).
  // `asked`: when the caller asked for the feed.
  std::expected<std::optional<StreamingUpdate>, QwenEngineError> feedSession(const StreamingSession& session,
                                                                             const std::vector<float>& samples,
                                                                             std::chrono::steady_clock::time_point asked,
                                                                             bool finalizing = false);
  void startRecording(const std::string& key, Session& session);
  void dropModel();
  void endSession(const std::string& key, Session& session);
  void reportActivity(std::optional<PackActivity> activity);
  void reportDownload(double fraction, bool waiting);
  // A load's error, said once (the text log and standard error) as "ENGINE: <what> did not load:
  // <text>": a load that fails again the same way, as the start-up's second caller's does, adds no line.
  QwenEngineError loadFailed(const std::string& what, std::string text);
  std::expected<StreamingSession, QwenEngineError> openDictation(const std::optional<std::string>& language,
                                                                 bool countsVocabulary, const std::string& client);
  // The settings' model source, except that the registry's default pack without a registry road (this
  // application downloads nothing) becomes the base model of the local model cache: with no pack chosen,
  // a user who fetched the published checkpoint dictates with it.
  ModelSource chosenSource() const;

  QwenEngineEnvironment environment_;
  std::shared_ptr<TranslationAdapterStore> translationAdapters_;
  std::shared_ptr<InferenceService> inference_;  // shared with a primer warm-up that runs
  std::shared_ptr<OfflineASR> sharedOffline_;    // over inference_'s towers; dropped with them
  std::shared_ptr<InferenceService> streamingCaptions_;  // over sharedOffline_'s towers; dropped with them
  std::unique_ptr<Loaded> loaded_;
  std::optional<platform::async::Task<LoadResult>> loadTask_;
  std::optional<std::string> lastFailure_;  // the line loadFailed said last, until a load succeeds
  std::map<std::string, Session> sessions_;
  platform::async::WaiterList<void> sessionsEnded_;  // resumed when the last open session ends
  bool swapping_ = false;
  platform::async::WaiterList<void> swapEnded_;
  std::uint64_t swapGeneration_ = 0;
  std::optional<platform::async::Task<LoadResult>> swapTask_;
  std::optional<platform::async::Task<void>> warmUpTask_;
  std::vector<SwapHolder> holders_;
  FinalTextHook finalTextHook_;

  // Handlers called from any thread, under their own lock.
  mutable std::mutex reportMutex_;
  DownloadProgress downloadProgress_;
  PackActivityReport packActivityReport_;
  std::optional<PackActivity> lastActivity_;
  std::optional<int> lastPercent_;
  std::optional<bool> lastWaiting_;
};

}  // namespace tamsel::engine::adapter
