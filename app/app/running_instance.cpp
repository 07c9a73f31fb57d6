#include "app/app/running_instance.h"

#include <algorithm>

#include "app/app/quit_controller.h"
#include "common/tamsel_identity.h"
#include "platform/os/user_folders.h"

namespace tamsel::app {

namespace {
namespace session = platform::session;
static_assert(RunningInstance::quittingWait > QuitController::timeLimit, "a start must outwait a quit");
}  // namespace

session::TextServiceName RunningInstance::serviceName(const std::string& bundle,
                                                      const std::optional<std::filesystem::path>& runtimeFolder,
                                                      const std::optional<std::filesystem::path>& dataFolder) {
  std::string path;
  for (std::string_view rest = bundle;;) {
    const auto dot = rest.find('.');
    path += "/" + session::objectPathElement(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  const auto element = [](const std::optional<std::filesystem::path>& folder) {
    return folder ? session::objectPathElement(folder->lexically_normal().string()) : std::string("unset");
  };
  return {.busName = bundle,
          .path = path + "/Instance/" + element(runtimeFolder) + "/" + element(dataFolder),
          .interface = bundle + ".Instance",
          .method = "Activate"};
}

session::TextServiceName RunningInstance::ofThisSession() {
  const auto folder = [](const std::expected<std::filesystem::path, platform::FolderError>& found) {
    return found ? std::optional(*found) : std::nullopt;
  };
  return serviceName(common::TamselIdentity::appBundleID(), folder(platform::userRuntimeFolder()), folder(platform::userDataFolder()));
}

std::expected<void, std::string> RunningInstance::tell(const std::shared_ptr<session::SessionBus>& bus,
                                                       const session::TextServiceName& name, const LaunchRequest& request) {
  if (!bus) return std::unexpected(std::string("no session bus"));
  auto called = session::TextService::call(*bus, name, request.text());
  if (!called) return std::unexpected(called.error().description());
  return {};
}

RunningInstance::Claim RunningInstance::claim(std::shared_ptr<session::SessionBus> bus, const session::TextServiceName& name,
                                              const LaunchRequest& request, platform::Clock& clock,
                                              platform::Clock::Duration wait) {
  if (!bus) return {.outcome = Claim::Outcome::alone, .why = "no session bus"};
  auto requests = std::make_shared<Requests>();
  // The object is there before the name is ours, so a start that loses the race to this one is
  // answered at once, however far this one's own start has come.
  const auto serve = [&] {
    return session::TextService::serve(bus, name, [requests](std::string text) {
      const std::lock_guard hold(requests->lock);
      if (requests->handler) requests->handler(LaunchRequest::parse(text));
      else requests->waiting.push_back(LaunchRequest::parse(text));
    });
  };
  const auto owned = [&](std::unique_ptr<session::TextService> service) {
    auto instance = std::unique_ptr<RunningInstance>(new RunningInstance(bus, requests));
    instance->service_ = std::move(service);
    return Claim{.outcome = Claim::Outcome::instance, .instance = std::move(instance)};
  };
  const auto deadline = clock.now() + wait;
  auto served = serve();
  if (served) return owned(std::move(*served));
  // Held by another connection: its program takes the launch only when it has this path.
  auto called = session::TextService::call(*bus, name, request.text());
  if (called) return {.outcome = Claim::Outcome::handedOver};
  // A quitting holder lets the name go within its quit's limit; another start may take it first, and
  // that one is asked in turn.
  while (called.error().errorName == quittingError) {
    if (!session::TextService::waitForRelease(*bus, name.busName, clock, std::max(deadline - clock.now(), platform::Clock::Duration{})))
      return {.outcome = Claim::Outcome::quitting, .why = called.error().description()};
    served = serve();
    if (served) return owned(std::move(*served));
    called = session::TextService::call(*bus, name, request.text());
    if (called) return {.outcome = Claim::Outcome::handedOver};
  }
  // A holder that has just gone (killed, or quit between the two steps) answered nothing and left
  // the name free by the time its call failed.
  if (auto again = serve()) return owned(std::move(*again));
  // One that still holds it but answered nothing at all (no error of a peer's) may be of these very
  // folders: never a second program beside it.
  if (called.error().errorName.empty()) return {.outcome = Claim::Outcome::unanswered, .why = called.error().description()};
  return {.outcome = Claim::Outcome::alone, .why = served.error().description() + "; " + called.error().description()};
}

RunningInstance::RunningInstance(std::shared_ptr<session::SessionBus> bus, std::shared_ptr<Requests> requests)
    : bus_(std::move(bus)), requests_(std::move(requests)) {}

RunningInstance::~RunningInstance() = default;

void RunningInstance::refuseLaunches() { service_->refuse(std::string(quittingError), "Tamsel is quitting"); }

void RunningInstance::setHandler(std::function<void(LaunchRequest)> handler) {
  const std::lock_guard hold(requests_->lock);
  requests_->handler = std::move(handler);
  for (LaunchRequest& waiting : requests_->waiting) requests_->handler(std::move(waiting));
  requests_->waiting.clear();
}

}  // namespace tamsel::app
