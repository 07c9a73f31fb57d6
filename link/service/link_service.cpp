#include "link/service/link_service.h"

#include <cstdio>

#include "link/server/admission/peer_identity.h"
#include "link/service/qwen_link_engine.h"
#include "link/transport/ticket.h"
#include "platform/async/sleep.h"

namespace tamsel::link {

namespace async = platform::async;
using NodePtr = std::shared_ptr<LinkNode>;

namespace {

// Runs a blocking road on the pool; its value() resumes the awaiting task on its own executor. Kept
// in a named task before the co_await: g++ 12 destroys some temporaries of a co_await expression twice.
template <class F>
auto offMain(F road) {
  using T = std::invoke_result_t<F&>;
  return async::detached([road = std::move(road)]() mutable -> async::Async<T> { co_return road(); });
}

}  // namespace

std::shared_ptr<MacLinkService> MacLinkService::make(LinkServiceConfig config) {
  return std::shared_ptr<MacLinkService>(new MacLinkService(std::move(config)));
}

MacLinkService::MacLinkService(LinkServiceConfig config) : config_(std::move(config)) {}

MacLinkService::~MacLinkService() {
  if (maintenance_) maintenance_->cancel();
}

std::string MacLinkService::serverBuild(const std::optional<std::string>& shortVersion,
                                        const std::optional<std::string>& build) {
  return "Tamsel " + shortVersion.value_or("?") + " (" + build.value_or("?") + ")";
}

std::string MacLinkService::linkLogLine(std::int32_t level, const std::string& target, const std::string& message) {
  return std::string("TAMSELLINK ") + (level < 3 ? "WARN " : "") + target + ": " + message;
}

std::string MacLinkService::sessionSummary(const MacLinkSessionStats& stats) {
  char text[128];
  std::snprintf(text, sizeof text, "%.1f s of audio, finished in %.0f ms", stats.audioSeconds,
                stats.finishSeconds * 1000);
  return text;
}

void MacLinkService::attach(std::shared_ptr<MacLinkEngine> engine) {
  engine_ = engine;
  if (config_.roads.installLinkLog) {
    config_.roads.installLinkLog([log = config_.log](std::int32_t level, const std::string& target,
                                                     const std::string& message) {
      log(linkLogLine(level, target, message));
    });
  }
  attachJobs(engine);

  std::weak_ptr<MacLinkService> weak = shared_from_this();
  ProtocolServerConfig server{.engine = engine, .serverName = [name = config_.macName] { return name; },
                              .serverBuild = config_.serverBuild};
  server.admission = [weak](const PeerIdentity& peer, const protocol::Hello&) {
    auto self = weak.lock();
    return TamselAdmission::decide(peer, [&self](const EndpointID& id) {
      return self && self->trust_.contains(id);
    });
  };
  server.events = [weak, &main = config_.main](const MacLinkEvent& event) {
    main.queue().async([weak, event] {
      if (auto self = weak.lock()) self->ingest(event);
    });
  };
  server.jobs = jobs_;
  server.log = config_.log;
  server_ = std::make_shared<ProtocolServer>(std::move(server));

  startLocalServers();
  maintenance_ = async::spawn(config_.main.executor(), maintenanceLoop(weak, config_.clock));
}

void MacLinkService::attachJobs(const std::shared_ptr<MacLinkEngine>& engine) {
  auto qwen = std::dynamic_pointer_cast<QwenMacLinkEngine>(engine);
  if (!qwen || !config_.gate) return;
  const auto& qwenConfig = qwen->config();
  jobEngine_ = FileTranscriptionJobEngine::make(
      {.towers = [qwen] { return qwen->fileJobTowers(); },
       .aligner = FileTranscriptionJobEngine::hubAligner(config_.packsRoot),
       .gate = *config_.gate,
       .serverBuild = config_.serverBuild,
       .idle = FileTranscriptionJobEngine::alignerIdle,
       .log = config_.log,
       .clock = config_.clock});
  auto jobs = FileJobManager::make(config_.jobDirectory, jobEngine_, config_.log, config_.clock);
  if (jobs) {
    jobs_ = *jobs;
  } else {
    config_.log("JOBS unavailable: " + jobs.error().description());
  }

  // A pack swap first stops the job runs and drops their transcriber, and releases the kept
  // streaming captioner; the holders are there whether or not file jobs are.
  auto speech = qwenConfig.engine;
  auto shelf = qwenConfig.streamingCaptioners ? qwenConfig.streamingCaptioners
                                              : QwenMacLinkEngine::sharedStreamingCaptioners();
  engine::adapter::QwenEngine::SwapHolder fileJobs{.name = "file jobs",
                                                   .release = [jobs = jobs_]() -> async::Async<void> {
                                                     if (jobs) co_await jobs->releaseModel();
                                                   },
                                                   .resume = [jobs = jobs_]() -> async::Async<void> {
                                                     if (jobs) co_await jobs->resumeModel();
                                                   }};
  engine::adapter::QwenEngine::SwapHolder captions{.name = "streaming captions",
                                                   .release = [shelf]() -> async::Async<void> {
                                                     shelf->release();
                                                     co_return;
                                                   },
                                                   .resume = []() -> async::Async<void> { co_return; }};
  async::spawn(config_.main.executor(), [speech, fileJobs, captions]() -> async::Async<void> {
    co_await speech->addHolder(fileJobs);
    co_await speech->addHolder(captions);
  });
}

void MacLinkService::startLocalServers() {
  if (!localListeners_.empty() || !server_) return;
  std::vector<std::string> paths{config_.appsSocket};
  if (config_.linkSocket) {
    paths.insert(paths.begin(), *config_.linkSocket);
  } else {
    config_.log("LINK local: no app group container; the apps socket only");
  }
  for (const auto& path : paths) {
    auto listener = std::make_shared<LocalSocketListener>(
        path, config_.installation,
        [server = server_](std::shared_ptr<LocalSocketConnection> connection, LocalPeerIdentity identity) {
          server->serve(std::move(connection), PeerIdentity::local(std::move(identity)));
        },
        [log = config_.log](const std::string& line) { log("LINK " + line); }, config_.clock);
    if (auto started = listener->start(); !started) {
      config_.log("LINK local failed path=" + path + ": " + started.error().description());
      continue;
    }
    localListeners_.push_back(std::move(listener));
  }
}

async::Async<void> MacLinkService::maintenanceLoop(std::weak_ptr<MacLinkService> weak, platform::Clock& clock) {
  while (!async::isCancelled()) {
    if (auto self = weak.lock()) co_await self->maintain();
    if (!co_await async::sleepUntil(clock.now() + maintenancePeriod, clock)) co_return;
  }
}

async::Async<void> MacLinkService::maintain() {
  auto self = shared_from_this();
  co_await refreshICloudPhones();
  if (!node_) {
    if (state_.icloudPhones.empty()) co_return;
    co_await bringUp();
    if (!node_) co_return;
  }
  NodePtr node = node_;
  auto ticketing = offMain([node] { return node->ticket(std::chrono::seconds(5)); });
  const std::string ticket = co_await ticketing.value();
  advertise(*node, ticket);
  auto publishing = offMain([publish = config_.roads.publish, id = node->id(), name = config_.macName, ticket] {
    return publish(id, name, ticket);
  });
  auto published = co_await publishing.value();
  if (!published) noteICloud(published.error());
}

async::Async<void> MacLinkService::refreshICloudPhones() {
  auto self = shared_from_this();
  auto reading = offMain(config_.roads.phones);
  auto read = co_await reading.value();
  if (!read) {
    noteICloud(read.error());
    co_return;
  }
  auto& entries = *read;
  const auto ids = [](const std::vector<TamselLinkDirectory::Entry>& list) {
    std::vector<EndpointID> out;
    for (const auto& entry : list) out.push_back(entry.id);
    return out;
  };
  if (ids(entries) != ids(state_.icloudPhones)) {
    std::string line = "DISCOVER cloud phones=";
    for (std::size_t i = 0; i < entries.size(); ++i)
      line += (i ? "," : "") + entries[i].name + "/" + entries[i].id.shortText();
    config_.log(line);
  }
  std::vector<EndpointID> phones;
  for (const auto& entry : entries) phones.push_back(entry.id);
  trust_.replace(phones);
  change([&](LinkState& state) {
    state.icloudUnavailable.reset();
    state.icloudPhones = std::move(entries);
  });
  if (node_) node_->setAllowlist(trust_.phones());
}

void MacLinkService::noteICloud(const std::string& description) {
  if (state_.icloudUnavailable == description) return;
  config_.log("DISCOVER cloud unavailable: " + description);
  change([&](LinkState& state) { state.icloudUnavailable = description; });
}

async::Async<NodePtr> MacLinkService::bringUp() {
  auto self = shared_from_this();
  if (node_) co_return node_;
  if (bringingUp_) co_return co_await bringingUp_->value();
  if (!server_) {
    change([](LinkState& state) { state.failure = "The speech engine is not ready"; });
    co_return nullptr;
  }
  bringingUp_ = async::spawn(config_.main.executor(), bindNode());
  NodePtr node = co_await bringingUp_->value();
  bringingUp_.reset();
  co_return node;
}

async::Async<NodePtr> MacLinkService::bindNode() {
  auto self = shared_from_this();
  const auto pinned = config_.standard->stringForKey(homeRelayKey);
  auto binding = offMain([roads = config_.roads, pinned]() -> std::expected<NodePtr, std::string> {
    auto secret = roads.loadSecret();
    if (!secret) return std::unexpected(secret.error());
    return roads.bind(*secret, pinned);
  });
  auto bound = co_await binding.value();
  if (!bound) {
    change([&](LinkState& state) { state.failure = bound.error(); });
    config_.log("LINK bring-up failed: " + bound.error());
    co_return nullptr;
  }
  NodePtr node = *bound;
  if (stopped_) co_return nullptr;  // stopped while binding: the node goes again
  pinning_ = async::detached([node, pinned, standard = config_.standard, log = config_.log]() -> async::Async<void> {
    rememberHomeRelay(*node, pinned, *standard, log);
    co_return;
  });
  node->setAllowlist(trust_.phones());
  listener_ = node->listen(server_);
  node_ = node;
  change([&](LinkState& state) {
    state.endpointID = node->id();
    state.failure.reset();
  });
  config_.log("LINK up id=" + node->id().hex() + " cloud=" + std::to_string(state_.icloudPhones.size()));
  co_return node;
}

void MacLinkService::rememberHomeRelay(LinkNode& node, const std::optional<std::string>& pinned,
                                       platform::UserDefaults& standard,
                                       const std::function<void(const std::string&)>& log) {
  (void)node.ticket(std::chrono::seconds(15));  // lets the node settle on its relay
  const auto home = node.homeRelay();
  if (home && home != pinned) {
    if (standard.set(*home, homeRelayKey)) log("LINK home relay " + *home + " (pinned for the next launch)");
  } else if (!home && pinned) {
    standard.removeObject(homeRelayKey);
    log("LINK pinned relay " + *pinned + " unreachable; all relays next launch");
  }
}

void MacLinkService::advertise(const LinkNode& node, const std::string& ticket) {
  std::vector<std::string> addrs;
  if (auto parsed = TamselLinkTicket::parse(ticket)) addrs = parsed->lanAddrs();
  if (addrs.empty() || advertisedAddrs_ == addrs) return;
  advertisedAddrs_ = addrs;
  config_.roads.advertise(config_.macName, node.id(), addrs);
}

void MacLinkService::ingest(const MacLinkEvent& event) {
  change([&](LinkState& state) {
    std::visit(
        [&](const auto& value) {
          using E = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<E, MacLinkEvent::LinkOpened>) {
            state.connected[value.endpoint] = value.deviceName + " \u00b7 " + value.path;
          } else if constexpr (std::is_same_v<E, MacLinkEvent::LinkClosed>) {
            state.connected.erase(value.endpoint);
            state.dictating.erase(value.endpoint);
          } else if constexpr (std::is_same_v<E, MacLinkEvent::SessionStarted>) {
            state.dictating.insert(value.endpoint);
          } else {
            state.dictating.erase(value.endpoint);
            state.lastSession = sessionSummary(value.stats);
          }
        },
        event.value);
  });
}

void MacLinkService::change(const std::function<void(LinkState&)>& edit) {
  LinkState next = state_;
  edit(next);
  if (next == state_) return;
  state_ = std::move(next);
  observers_.tell(state_);
}

void MacLinkService::stop() {
  stopped_ = true;
  if (jobs_) {
    jobsStopping_ = async::spawn(config_.main.executor(), [jobs = jobs_, engine = jobEngine_]() -> async::Async<void> {
      co_await jobs->stop();
      auto idle = offMain([engine] { engine->stop(); });
      co_await idle.value();
    });
  }
  for (const auto& listener : localListeners_) listener->stop();
  localListeners_.clear();
  if (maintenance_) maintenance_->cancel();
  if (config_.roads.stopAdvertising) config_.roads.stopAdvertising();
  if (listener_) {
    listener_->stop();
    listener_.reset();
  }
  node_.reset();
}

bool MacLinkService::quiet() const {
  const auto ended = [](const std::optional<async::Task<void>>& task) { return !task || task->isFinished(); };
  return ended(maintenance_) && ended(pinning_) && ended(jobsStopping_) && !bringingUp_;
}

}  // namespace tamsel::link
