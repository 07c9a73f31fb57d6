#include "app/app/tab_caption_controller.h"

#include <algorithm>

#include "app/settings/views/pages/extension_trust.h"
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
      log_("tab-captions", logSink_, "org.tamsel"),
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
  if (keys_ && keys_->refresh) keys_->refresh([] {});
  revalidateLater();
}

void TabCaptionController::revalidateLater() {
  after(revalidateInterval, [](TabCaptionController& self) {
    if (!self.server_) return;
    if (self.server_->connections() > 0 && self.keys_) self.revalidate();
    self.revalidateLater();
  });
}

void TabCaptionController::revalidate() {
  if (!keys_->refresh || !keys_->current) return;
  // Refreshed, then read, then applied on the main thread to whatever server there is by then.
  keys_->refresh([keys = *keys_, alive = std::weak_ptr<bool>(alive_), this, &main = main_] {
    keys.current([alive, this, &main](std::set<platform::P256PublicKeyBytes> current) {
      main.async([alive, this, current = std::move(current)] {
        auto live = alive.lock();
        if (!live || !*live || !server_) return;
        server_->revalidate([current](const platform::P256PublicKeyBytes& key) { return current.contains(key); });
      });
    });
  });
}

tab_captions::TabTrust extensionTabTrust(const settings_pages::ExtensionTrust& trust) {
  auto authorize = [keys = trust.sharedKeys()](const platform::P256PublicKeyBytes& key,
                                               std::function<void(tab_captions::TrustStatus)> done) {
    platform::async::detached([keys, key = tab_captions::AuthorizedKeys::Key(key.begin(), key.end()),
                               done = std::move(done)]() -> platform::async::Async<void> {
      done(co_await keys->authorize(key));
    });
  };
  return tab_captions::TabTrust{trust.device(), std::move(authorize)};
}

TabCaptionController::KeyList extensionKeyList(const settings_pages::ExtensionTrust& trust) {
  auto keys = trust.sharedKeys();
  TabCaptionController::KeyList list;
  list.refresh = [keys](std::function<void()> done) {
    platform::async::detached([keys, done = std::move(done)]() -> platform::async::Async<void> {
      (void)co_await keys->refresh();
      done();
    });
  };
  list.current = [keys](std::function<void(std::set<platform::P256PublicKeyBytes>)> done) {
    platform::async::detached([keys, done = std::move(done)]() -> platform::async::Async<void> {
      std::set<platform::P256PublicKeyBytes> current;
      for (const auto& key : co_await keys->current()) {
        // A stored key of another length could never match a handshake's key.
        if (key.size() != std::tuple_size_v<platform::P256PublicKeyBytes>) continue;
        platform::P256PublicKeyBytes bytes;
        std::copy(key.begin(), key.end(), bytes.begin());
        current.insert(bytes);
      }
      done(std::move(current));
    });
  };
  return list;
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
