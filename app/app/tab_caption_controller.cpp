#include "app/app/tab_caption_controller.h"

#include "app/runtime/tamsel_runtime.h"
#include "engine/adapter/engine_state.h"
#include "platform/async/task.h"

namespace tamsel::app {

using tab_captions::TabCaptionServer;

TabCaptionController::TabCaptionController(std::shared_ptr<platform::UserDefaults> standard, platform::MainQueue& main,
                                           platform::Clock& clock, Engine engine,
                                           std::optional<tab_captions::TabTrust> trust, std::optional<KeyList> keys,
                                           tab_captions::TabLog::Sink log, TabCaptionServer::Configuration base)
    : standard_(std::move(standard)),
      main_(main),
      clock_(clock),
      engine_(std::move(engine)),
      trust_(std::move(trust)),
      keys_(std::move(keys)),
      logSink_(std::move(log)),
      log_("tab-captions", logSink_),
      base_(std::move(base)) {}

TabCaptionController::~TabCaptionController() { *alive_ = false; }

std::optional<tab_captions::TabConfig> TabCaptionController::storedSettings(const platform::UserDefaults& standard) {
  auto data = standard.dataForKey(tabSettingsKey);
  if (!data) return std::nullopt;
  auto config = tab_captions::decodeTabConfig(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  if (!config) return std::nullopt;
  return std::move(*config);
}

void TabCaptionController::after(std::chrono::seconds delay, std::function<void(TabCaptionController&)> work) {
  clock_.wakeAt(clock_.now() + delay, [this, alive = std::weak_ptr<bool>(alive_), &main = main_, work = std::move(work)] {
    main.async([this, alive, work] {
      if (auto live = alive.lock(); live && *live) work(*this);
    });
  });
}

void TabCaptionController::start() {
  if (server_ || starting_) return;
  starting_ = true;
  waitForEngine();
}

void TabCaptionController::waitForEngine() {
  engine_.prepareCaptions([this, alive = std::weak_ptr<bool>(alive_), &main = main_](bool ready) {
    main.async([this, alive, ready] {
      auto live = alive.lock();
      if (!live || !*live) return;
      if (!ready) return after(pollInterval, [](TabCaptionController& self) { self.waitForEngine(); });
      create();
    });
  });
}

void TabCaptionController::create() {
  starting_ = false;
  TabCaptionServer::Configuration configuration = base_;
  if (auto stored = storedSettings(*standard_)) configuration.initial = std::move(*stored);
  configuration.trust = trust_;
  auto made = TabCaptionServer::make(
      std::move(configuration), tab_captions::InferenceServiceLiveSession::factory(engine_.resolveLive), {},
      engine_.loadASR, [](auto done) { done(std::shared_ptr<engine::WordTimer>()); }, main_, clock_, logSink_);
  if (!made) {
    log_.error("tab caption server: " + made.error());
    return;
  }
  server_ = std::move(*made);
  std::weak_ptr<TabCaptionServer> weak = server_;
  server_->setOnRequest([weak, standard = standard_](tab_captions::TabConfig config) {
    if (auto server = weak.lock()) server->setSettings(config);
    if (auto json = tab_captions::encodeTabConfig(config)) {
      (void)standard->set(platform::DefaultsData(json->begin(), json->end()), tabSettingsKey);
    }
  });
  server_->onChange = [this, weak](TabCaptionServer::Field field) {
    auto server = weak.lock();
    if (field != TabCaptionServer::Field::state || !server) return;
    const auto& state = server->state();
    if (state.kind == TabCaptionServer::State::Kind::loading) return;
    using Kind = TabCaptionServer::State::Kind;
    log_.info("tab caption server: " + (state.kind == Kind::listening ? "listening on port " + std::to_string(state.port)
                                        : state.kind == Kind::failed  ? "failed: " + state.message
                                                                      : std::string("stopped")));
  };
  server_->start();
  if (keys_ && keys_->refresh) keys_->refresh();
  revalidateLater();
}

void TabCaptionController::revalidateLater() {
  after(revalidateInterval, [](TabCaptionController& self) {
    if (!self.server_) return;
    if (self.server_->connections() > 0 && self.keys_) {
      if (self.keys_->refresh) self.keys_->refresh();
      auto keys = self.keys_->current ? self.keys_->current() : std::set<platform::P256PublicKeyBytes>{};
      self.server_->revalidate([keys](const platform::P256PublicKeyBytes& key) { return keys.contains(key); });
    }
    self.revalidateLater();
  });
}

TabCaptionController::Engine runtimeTabCaptionEngine(platform::MainQueue& main) {
  using engine::adapter::QwenEngineState::liveCaptionState;
  auto speech = [] {
    RuntimeEngine* runtime = TamselRuntime::engine();
    return runtime ? runtime->speechEngine() : nullptr;
  };
  TabCaptionController::Engine hooks;
  hooks.prepareCaptions = [&main, speech](std::function<void(bool)> done) {
    main.async([speech, done = std::move(done)] {
      engine::adapter::QwenEngine* qwen = speech();
      if (!qwen) return done(false);
      platform::async::spawn(qwen->executor(), [qwen, done]() -> platform::async::Async<void> {
        co_await qwen->waitForSwap();
        if (liveCaptionState().get()) co_return done(true);
        engine::InferenceService* dictation = qwen->inference();
        if (!dictation) co_return done(false);
        auto shared = engine::InferenceService::sharing(*dictation);
        if (!shared) co_return done(false);
        liveCaptionState().set(std::shared_ptr<engine::InferenceService>(std::move(*shared)));
        done(true);
      });
    });
  };
  hooks.resolveLive = []() -> std::expected<std::shared_ptr<engine::InferenceService>, std::string> {
    if (auto service = liveCaptionState().get()) return service;
    return std::unexpected(engine::adapter::QwenEngineError::modelNotReadyError().description());
  };
  hooks.loadASR = [&main, speech](auto done) {
    main.async([speech, done = std::move(done)] {
      engine::adapter::QwenEngine* qwen = speech();
      if (!qwen) return done(std::unexpected(engine::adapter::QwenEngineError::modelNotReadyError().description()));
      platform::async::spawn(qwen->executor(), [qwen, done]() -> platform::async::Async<void> {
        auto asr = co_await qwen->sharedOfflineASR();
        if (!asr) co_return done(std::unexpected(asr.error().description()));
        done(std::move(*asr));
      });
    });
  };
  return hooks;
}

}  // namespace tamsel::app
