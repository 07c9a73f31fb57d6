#include "tab-captions/tab_caption_server.h"

#include "engine/captions/qwen_prefix_translator.h"
#include "engine/captions/seeded_translator.h"
#include "tab-captions/tab_host_support.h"

namespace tamsel::tab_captions {

std::string_view TabCaptionServer::rawValue(TranslatorKind kind) {
  switch (kind) {
    case TranslatorKind::seeded: return "seeded";
    case TranslatorKind::pivot: return "pivot";
    case TranslatorKind::prefix: break;
  }
  return "prefix";
}

std::optional<TabCaptionServer::TranslatorKind> TabCaptionServer::translatorKind(std::string_view text) {
  for (TranslatorKind kind : {TranslatorKind::seeded, TranslatorKind::pivot, TranslatorKind::prefix}) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

std::shared_ptr<engine::Translator> TabCaptionServer::makeTranslator(TranslatorKind kind,
                                                                     std::shared_ptr<engine::OfflineASR> asr) {
  auto seeded = [&] {
    return std::make_shared<engine::SeededTranslator>(asr, engine::SeedSource{engine::SeedSource::Sweep{4, 12, 0}},
                                                      std::map<std::string, std::shared_ptr<const engine::DecoderAdapter>>{});
  };
  switch (kind) {
    case TranslatorKind::seeded: return seeded();
    case TranslatorKind::pivot: return std::make_shared<engine::PivotTranslator>(seeded());
    case TranslatorKind::prefix: break;
  }
  return std::make_shared<engine::QwenPrefixTranslator>(
      asr, std::map<std::string, std::shared_ptr<const engine::DecoderAdapter>>{}, std::vector<engine::RoutedAdapter>{});
}

engine::MediaCaptionerConfig TabCaptionServer::Configuration::defaultSegments() {
  engine::MediaCaptionerConfig config;
  config.batchSize = 1;
  config.readSeconds = 0.25;
  return config;
}

engine::EncoderStreamPolicy TabCaptionServer::encoderPolicy(int pulseFrames) {
  const engine::EncoderStreamPolicy& base = engine::EncoderStreamPolicy::rewindDefault();
  if (pulseFrames < 1 || pulseFrames > 99 || base.pulseFrames) return base;
  const auto handoff = engine::EncoderStreamPolicy::replaces(base.handoff) ? base.handoff
                                                                           : engine::EncoderStreamPolicy::Handoff::replace;
  return engine::EncoderStreamPolicy(base.execution, base.windowChunks, base.rightChunks, handoff, base.band, pulseFrames);
}

std::expected<std::shared_ptr<TabCaptionServer>, std::string> TabCaptionServer::make(
    Configuration configuration, TabLiveFactory live, TabTranslationFactory translation,
    Loader<engine::OfflineASR> loadASR, Loader<engine::WordTimer> loadTimer, platform::MainQueue& main,
    platform::Clock& clock, TabLog::Sink log, TabModels::MakeCaptioner makeCaptioner) {
  std::shared_ptr<TabTrace> trace;
  if (configuration.trace) {
    auto opened = TabTrace::open(*configuration.trace);
    if (!opened) return std::unexpected(opened.error());
    trace = std::move(*opened);
  }
  std::shared_ptr<TabCaptionServer> server(new TabCaptionServer(std::move(configuration), std::move(live),
                                                                std::move(translation), std::move(loadASR),
                                                                std::move(loadTimer), main, clock, std::move(log),
                                                                std::move(makeCaptioner)));
  server->trace_ = std::move(trace);
  return server;
}

TabCaptionServer::TabCaptionServer(Configuration configuration, TabLiveFactory live, TabTranslationFactory translation,
                                   Loader<engine::OfflineASR> loadASR, Loader<engine::WordTimer> loadTimer,
                                   platform::MainQueue& main, platform::Clock& clock, TabLog::Sink log,
                                   TabModels::MakeCaptioner makeCaptioner)
    : configuration_(std::move(configuration)),
      settings_(configuration_.initial),
      shared_{configuration_.initial, {}},
      log_("tab-server", log),
      logSink_(std::move(log)),
      liveFactory_(std::move(live)),
      translationFactory_(std::move(translation)),
      loadASR_(std::move(loadASR)),
      loadTimer_(std::move(loadTimer)),
      makeCaptioner_(std::move(makeCaptioner)),
      main_(main),
      clock_(clock) {}

TabCaptionServer::~TabCaptionServer() {
  if (socket_) {
    socket_->stop();
    socket_->settle();
  }
}

void TabCaptionServer::onMain(std::function<void(TabCaptionServer&)> work) {
  main_.async([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void TabCaptionServer::tell(Field field) {
  if (onChange) onChange(field);
}

void TabCaptionServer::setState(State state) {
  if (state == state_) return;
  state_ = std::move(state);
  tell(Field::state);
}

void TabCaptionServer::setConnections(std::int64_t count) {
  if (count == connections_) return;
  connections_ = count;
  tell(Field::connections);
}

void TabCaptionServer::setOnRequest(std::function<void(TabConfig)> onRequest) {
  onRequest_ = std::move(onRequest);
  tell(Field::onRequest);
}

std::vector<std::shared_ptr<TabCaptionHost>> TabCaptionServer::hostSnapshot() {
  std::lock_guard lock(sharedMutex_);
  std::vector<std::shared_ptr<TabCaptionHost>> hosts;
  for (const auto& [identity, host] : shared_.hosts) hosts.push_back(host);
  return hosts;
}

void TabCaptionServer::setSettings(TabConfig settings) {
  if (settings == settings_) return;
  settings_ = std::move(settings);
  tell(Field::settings);
  {
    std::lock_guard lock(sharedMutex_);
    shared_.settings = settings_;
  }
  for (const auto& host : hostSnapshot()) host->settings(settings_);
}

void TabCaptionServer::start() {
  if (socket_ || state_.kind == State::Kind::loading) return;
  if (!configuration_.trust) {
    setState(State::failed("no extension trust configured (TabTrust): the server never runs without the handshake"));
    return;
  }
  setState({State::Kind::loading});
  const std::uint64_t generation = ++startGeneration_;
  // Completions may come on any thread: each hops to the main thread, and is dropped once the server
  // is gone or stopped meanwhile (a stopped server never starts listening).
  auto current = [generation](TabCaptionServer& self) {
    return self.startGeneration_ == generation && self.state_.kind == State::Kind::loading;
  };
  loadASR_([weak = weak_from_this(), &main = main_, current](auto asr) {
    main.async([weak, current, asr = std::move(asr)] {
      auto self = weak.lock();
      if (!self || !current(*self)) return;
      if (!asr) return self->setState(State::failed(asr.error()));
      self->loadTimer_([weak, &main = self->main_, current, recogniser = *asr](auto timer) {
        main.async([weak, current, recogniser, timer = std::move(timer)] {
          auto self = weak.lock();
          if (!self || !current(*self)) return;
          if (!timer) return self->setState(State::failed(timer.error()));
          self->loaded(recogniser, *timer);
        });
      });
    });
  });
}

void TabCaptionServer::loaded(std::shared_ptr<engine::OfflineASR> asr, std::shared_ptr<engine::WordTimer> timer) {
  const TranslatorKind kind = configuration_.translator;
  models_ = std::make_shared<TabModels>(
      liveFactory_, translationFactory_, std::move(asr), std::move(timer), configuration_.segments,
      [kind](std::shared_ptr<engine::OfflineASR> recogniser) { return makeTranslator(kind, std::move(recogniser)); },
      encoderPolicy(configuration_.pulseFrames), configuration_.modelName, makeCaptioner_);
  tell(Field::models);

  TabCaptionHost::Options options;
  options.initial = settings_;
  options.hostName = configuration_.hostName;
  options.request = [weak = weak_from_this(), &main = main_](TabConfig config) {
    main.async([weak, config = std::move(config)] {
      if (auto self = weak.lock()) self->request(config);
    });
  };
  options.log = logSink_;
  std::set<std::string> origins;
  for (const std::string& id : configuration_.extensionIDs) origins.insert("chrome-extension://" + id);

  // makeHost and onClose run on the socket server's queue and touch only `shared_`.
  std::weak_ptr<TabCaptionServer> weak = weak_from_this();
  auto makeHost = [weak, options, models = std::shared_ptr<const TabModels>(models_),
                   trace = trace_](TabCaptionHost::Send send) -> std::shared_ptr<TabCaptionHost> {
    auto self = weak.lock();
    if (!self) return nullptr;
    TabCaptionHost::Options hostOptions = options;
    {
      std::lock_guard lock(self->sharedMutex_);
      hostOptions.initial = self->shared_.settings;
    }
    const TabConfig madeWith = hostOptions.initial;
    auto host = TabCaptionHost::make(models, std::move(hostOptions), trace, std::move(send));
    bool stale;
    {
      std::lock_guard lock(self->sharedMutex_);
      self->shared_.hosts.emplace(host.get(), host);
      stale = self->shared_.settings != madeWith;
    }
    // A change that came while the host was being made did not find it among the hosts. The main
    // thread tells it the settings then in force: in order with every later change, which will.
    if (stale) self->onMain([host](TabCaptionServer& server) { host->settings(server.settings_); });
    return host;
  };
  socket_ = TabSocketServer::make(configuration_.port, std::move(origins), *configuration_.trust, std::move(makeHost),
                                  clock_, logSink_);
  socket_->onClose = [weak](std::shared_ptr<TabCaptionHost> host) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->sharedMutex_);
      self->shared_.hosts.erase(host.get());
    }
  };
  socket_->onConnections = [weak, &main = main_](std::int64_t count) {
    main.async([weak, count] {
      if (auto self = weak.lock()) self->setConnections(count);
    });
  };
  auto started = socket_->start([weak, &main = main_](std::optional<std::string> error) {
    main.async([weak, error] {
      auto self = weak.lock();
      if (!self) return;
      if (error) {
        self->setState(State::failed(*error));
        self->log_.error(printed("tab caption server: %s", error->c_str()));
        return;
      }
      const std::uint16_t port = self->socket_ ? self->socket_->boundPort() : self->configuration_.port;
      self->setState({State::Kind::listening, port});
      self->log_.info(printed("listening on 127.0.0.1:%hu, lanes %s, pulse %.2f s", port,
                              laneNames(self->models_->available()).c_str(), self->models_->pulseSeconds()));
    });
  });
  if (!started) {
    socket_.reset();
    setState(State::failed(started.error()));
  }
}

void TabCaptionServer::request(const TabConfig& config) {
  if (onRequest_) {
    onRequest_(config);
  } else {
    setSettings(config);
  }
  for (const auto& host : hostSnapshot()) host->settings(settings_);
}

void TabCaptionServer::revalidate(std::function<bool(const platform::P256PublicKeyBytes&)> check) {
  if (socket_) socket_->revalidate(std::move(check));
}

void TabCaptionServer::stop() {
  ++startGeneration_;
  if (socket_) {
    socket_->stop();
    socket_->settle();  // every connection closed and its host stopped
    socket_.reset();
  }
  {
    std::lock_guard lock(sharedMutex_);
    shared_.hosts.clear();
  }
  setState({State::Kind::stopped});
  setConnections(0);
  if (trace_) trace_->flush();
}

}  // namespace tamsel::tab_captions
