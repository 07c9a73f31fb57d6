#include "app/app/link_service_adapter.h"

#include "common/app_group_defaults.h"
#include "common/bundle_info.h"
#include "common/tamsel_identity.h"
#include "engine/adapter/engine_settings.h"
#include "link/client/local_link.h"
#include "link/client/remote_dictation_client.h"
#include "link/service/link_roads.h"
#include "link/service/qwen_link_engine.h"
#include "platform/net/service_discovery_avahi.h"
#include "player/captions/launch_overrides.h"
#include "player/captions/streaming_settings.h"

namespace tamsel::app {

LinkServiceAdapter::LinkServiceAdapter(Surroundings surroundings)
    : surroundings_(std::move(surroundings)),
      registryClient_(platform::Clock::monotonic()),
      registryNetwork_{registryClient_, platform::Clock::monotonic(), std::nullopt} {}

std::string LinkServiceAdapter::macName() {
  const std::string host = link::RemoteDictationClient::defaultDeviceName();
  return host.empty() ? "Computer" : host;
}

void LinkServiceAdapter::attach(RuntimeEngine& engine) {
  auto* qwen = dynamic_cast<QwenRuntimeEngine*>(&engine);
  if (!qwen) {
    surroundings_.textLog("LINK no speech engine; nothing is served");
    return;
  }
  const auto& bundle = common::BundleInfo::main();
  const auto version = bundle.value("CFBundleShortVersionString");
  const auto build = bundle.value("CFBundleVersion");
  auto log = [textLog = surroundings_.textLog](const std::string& line) { textLog(line); };
  auto standard = surroundings_.standard;
  auto link = std::make_shared<link::QwenMacLinkEngine>(link::QwenLinkEngineConfig{
      .engine = qwen->sharedEngine(),
      .mods = {.network = registryNetwork_,
               .openSuite = [] { return common::appGroupDefaults(); },
               .adaptersRoot = engine::adapter::QwenEngineSettings::dictationAdaptersRoot(),
               .log = log},
      .abandonRecording = surroundings_.abandonRecording,
      // The stored knobs first, then the peer's values.
      .applyStreamingSettings =
          [standard](engine::StreamingCaptionerConfig& config, const std::map<std::string, std::string>& values) {
            player::StreamingSettings(standard, player::LaunchOverrides::shared()).apply(config);
            player::StreamingSettings::applyValues(config, values);
          },
      .app = {.bundleID = common::TamselIdentity::appBundleID(), .version = version, .build = build},
      .streamingCaptioners = nullptr,
      .packSources = nullptr});
  service_ = link::MacLinkService::make({
      .main = surroundings_.main,
      .clock = platform::Clock::continuous(),
      .roads = link::libraryRoads({.keychain = surroundings_.keychain,
                                   .cloud = surroundings_.cloud,
                                   .discovery = std::make_shared<platform::net::AvahiServiceDiscovery>(),
                                   .log = log}),
      .standard = standard,
      .log = log,
      .macName = macName(),
      .serverBuild = link::MacLinkService::serverBuild(version, build),
      .installation = platform::Installation::current(),
      .appsSocket = link::LocalLink::appsSocketPath(),
      .linkSocket = link::LocalLink::socketPath(),
      .gate = &engine::ModelGate::shared(),
      .packsRoot = engine::adapter::QwenEngineSettings::packsRoot(),
      .jobDirectory = std::nullopt,
  });
  service_->attach(std::move(link));
}

void LinkServiceAdapter::stop() {
  if (service_) service_->stop();
}

}  // namespace tamsel::app
