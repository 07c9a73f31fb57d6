#pragma once
// TabCaptionServer: the one object through which the application runs browser-tab captions. Started,
// it loads the offline recogniser and the word timer, builds the shared TabModels and a
// TabSocketServer, makes one TabCaptionHost for every connection the socket server admits, and keeps
// the user's caption settings the same in every host. Its state, connection count and settings are
// observed through `onChange`.
//
// Threads: every member runs on the main thread (the MainQueue given at creation). The socket
// server's queue calls makeHost and onClose, which touch only `Shared` under its lock (makeHost also
// queues main-thread work when the settings changed while it made its host), and ready and
// onConnections, which only queue main-thread work; a host's configure request does the same. The
// callbacks hold the server weakly. `shared_` is held only to copy or replace the settings and to
// enter, remove or snapshot hosts; no host is called while it is held.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/main_queue.h"
#include "tab-captions/tab_caption_host.h"
#include "tab-captions/tab_socket_server.h"

#ifndef TAMSEL_TAB_EXTENSION_ID
#define TAMSEL_TAB_EXTENSION_ID "kbnhfcblcbpfpmbnmnhgjbmlpkmlpjgo"
#endif

namespace tamsel::tab_captions {

class TabCaptionServer : public std::enable_shared_from_this<TabCaptionServer> {
 public:
  // The companion browser extension's identifier (32 letters a–p): a build setting.
  static constexpr std::string_view extensionID = TAMSEL_TAB_EXTENSION_ID;
  static_assert(extensionID.size() == 32);

  // Which translator a segment captioner with a target uses.
  enum class TranslatorKind { seeded, pivot, prefix };
  static std::string_view rawValue(TranslatorKind kind);
  static std::optional<TranslatorKind> translatorKind(std::string_view text);
  // A new translator of that kind over `asr`.
  static std::shared_ptr<engine::Translator> makeTranslator(TranslatorKind kind, std::shared_ptr<engine::OfflineASR> asr);

  struct State {
    enum class Kind { stopped, loading, listening, failed };
    Kind kind = Kind::stopped;
    std::uint16_t port = 0;  // listening
    std::string message;     // failed
    static State failed(std::string message) { return {Kind::failed, 0, std::move(message)}; }
    bool operator==(const State&) const = default;
  };

  struct Configuration {
    std::uint16_t port = 8790;  // 0: any free port (tests)
    std::string hostName = "Tamsel";
    std::vector<std::string> extensionIDs{std::string(extensionID)};
    std::optional<TabTrust> trust;
    TabConfig initial{std::nullopt, std::nullopt, {TabLane::live, TabLane::segments, TabLane::translation}};
    int pulseFrames = 32;
    engine::MediaCaptionerConfig segments = defaultSegments();
    TranslatorKind translator = TranslatorKind::seeded;
    std::optional<std::filesystem::path> trace;
    std::string modelName = "Qwen3-ASR-1.7B";
    static engine::MediaCaptionerConfig defaultSegments();
  };

  // The loaders answer through their completion, later and on any thread if they like.
  template <class T>
  using Loader = std::function<void(std::function<void(std::expected<std::shared_ptr<T>, std::string>)>)>;
  enum class Field { state, connections, settings, onRequest, models };

  // Fails only when the trace folder cannot be made. `clock` drives the handshake time-out.
  static std::expected<std::shared_ptr<TabCaptionServer>, std::string> make(
      Configuration configuration, TabLiveFactory live, TabTranslationFactory translation,
      Loader<engine::OfflineASR> loadASR, Loader<engine::WordTimer> loadTimer, platform::MainQueue& main,
      platform::Clock& clock, TabLog::Sink log = {}, TabModels::MakeCaptioner makeCaptioner = {});
  ~TabCaptionServer();

  // ring:4:1:lazy:b2+1 with the pulse when 1 ≤ pulseFrames ≤ 99 (the handoff kept when it replaces,
  // else replace); otherwise the rewind default unchanged.
  static engine::EncoderStreamPolicy encoderPolicy(int pulseFrames);

  // Loads and starts listening; the outcome shows in `state`. Does nothing while loading or while a
  // socket server exists (a listener failure stays until stop()).
  void start();
  // Stops listening, closes every connection and flushes the trace; abandons a pending start.
  void stop();
  // Closes every open connection whose extension key `check` no longer accepts.
  void revalidate(std::function<bool(const platform::P256PublicKeyBytes&)> check);

  const Configuration& configuration() const { return configuration_; }
  const State& state() const { return state_; }
  std::int64_t connections() const { return connections_; }
  const TabConfig& settings() const { return settings_; }
  // A different value is stored, observed, and handed to every host.
  void setSettings(TabConfig settings);
  // Receives the extension's configure requests; the owner decides what becomes of the settings.
  void setOnRequest(std::function<void(TabConfig)> onRequest);
  const std::function<void(TabConfig)>& onRequest() const { return onRequest_; }
  std::vector<TabLane> available() const { return models_ ? models_->available() : std::vector<TabLane>{}; }
  // Told after a field changed.
  std::function<void(Field)> onChange;

 private:
  TabCaptionServer(Configuration configuration, TabLiveFactory live, TabTranslationFactory translation,
                   Loader<engine::OfflineASR> loadASR, Loader<engine::WordTimer> loadTimer, platform::MainQueue& main,
                   platform::Clock& clock, TabLog::Sink log, TabModels::MakeCaptioner makeCaptioner);
  void setState(State state);
  void setConnections(std::int64_t count);
  void tell(Field field);
  void loaded(std::shared_ptr<engine::OfflineASR> asr, std::shared_ptr<engine::WordTimer> timer);
  void request(const TabConfig& config);
  // Queues `work` on the main thread, run only while this server lives.
  void onMain(std::function<void(TabCaptionServer&)> work);
  std::vector<std::shared_ptr<TabCaptionHost>> hostSnapshot();

  struct Shared {
    TabConfig settings;
    std::map<const TabCaptionHost*, std::shared_ptr<TabCaptionHost>> hosts;
  };

  const Configuration configuration_;
  State state_;
  std::int64_t connections_ = 0;
  TabConfig settings_;
  std::function<void(TabConfig)> onRequest_;
  std::shared_ptr<TabTrace> trace_;
  std::shared_ptr<TabSocketServer> socket_;
  std::mutex sharedMutex_;
  Shared shared_;  // under sharedMutex_
  TabLog log_;
  TabLog::Sink logSink_;
  TabLiveFactory liveFactory_;
  TabTranslationFactory translationFactory_;
  Loader<engine::OfflineASR> loadASR_;
  Loader<engine::WordTimer> loadTimer_;
  TabModels::MakeCaptioner makeCaptioner_;
  std::shared_ptr<TabModels> models_;
  platform::MainQueue& main_;
  platform::Clock& clock_;
  std::uint64_t startGeneration_ = 0;  // a stop() makes the pending start's completions stale
};

}  // namespace tamsel::tab_captions
