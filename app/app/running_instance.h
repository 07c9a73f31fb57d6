#pragma once
// One running Tamsel a session: a plain start first claims the bus name that the vocabulary and
// settings-link entries share (the bundle identifier, requested without queueing, so it is the
// lock). The start that gets it is the instance and serves Activate(s launch) on a path keyed by its
// runtime and data folders; a start that finds the name taken asks the holder to come forward and
// ends. A holder whose quit has begun refuses the launch; the start then waits, bounded, for it to
// let the name go and becomes the instance, so that a start right after Quit is never lost. Only a
// holder of the same folders has that path, so a program of another runtime folder on a shared bus
// (another test, a developer's own Tamsel) is never asked: such a start runs as before, without the
// bus entries.
//
// The launch text: LaunchRequest (launch_request.h). A command of this session that has no launch
// of its own ("Tamsel model fetch") tells the holder with tell(), which never takes the name.
//
// Threads: claim() blocks its caller for at most the bus's timeout (the request for the name, then
// the call), and for a quitting holder at most the wait given it as well; the instance's requests
// arrive on the bus thread and wait, in order, until setHandler() is given a handler, which then gets
// each on the bus thread, under the instance's lock (it hands the request on and returns: it must
// not set the handler).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app/launch_request.h"
#include "platform/os/clock.h"
#include "platform/session/text_service.h"

namespace tamsel::app {

class RunningInstance {
 public:
  // Bus name `bundle` (the bundle identifier), path "/<bundle's parts>/Instance/<runtime folder>/<data
  // folder>" (each part and folder escaped as one element, "unset" for no folder), interface
  // "<bundle>.Instance", method "Activate".
  static platform::session::TextServiceName serviceName(const std::string& bundle,
                                                        const std::optional<std::filesystem::path>& runtimeFolder,
                                                        const std::optional<std::filesystem::path>& dataFolder);

  struct Claim {
    enum class Outcome {
      instance,    // this process holds the name: `instance` serves the requests
      handedOver,  // the running one took the launch: this process ends
      alone,       // no bus, or the name is held by a program that did not take the launch (`why`)
      quitting,    // the running one was quitting and still held the name when the wait passed: this process ends
      unanswered,  // the name's holder answered nothing within the bus's bound (stopped, or stuck): this process ends
    };
    Outcome outcome = Outcome::alone;
    std::unique_ptr<RunningInstance> instance;
    std::string why;
  };
  // How long a start waits for a quitting holder: its quit's own limit, and a margin.
  static constexpr std::chrono::seconds quittingWait{10};
  // The D-Bus error a quitting holder answers the launch with.
  static constexpr std::string_view quittingError = "org.tamsel.Quitting";

  // Claims the name on `bus` (null: alone) for `name`'s path, or hands `request` to its holder; a
  // holder that answers nothing because it has just gone leaves the name to this start, and one that
  // is quitting is waited for, up to `wait` on `clock`.
  static Claim claim(std::shared_ptr<platform::session::SessionBus> bus, const platform::session::TextServiceName& name,
                     const LaunchRequest& request, platform::Clock& clock = platform::Clock::monotonic(),
                     platform::Clock::Duration wait = quittingWait);

  // serviceName() of this build's bundle identifier and this session's runtime and data folders.
  static platform::session::TextServiceName ofThisSession();

  // Hands `request` to the holder of `name`'s path on `bus` without claiming anything: fails (in
  // words) when no bus, no instance of these folders, or one that is quitting.
  static std::expected<void, std::string> tell(const std::shared_ptr<platform::session::SessionBus>& bus,
                                               const platform::session::TextServiceName& name, const LaunchRequest& request);

  // The connection that holds the name: the program's other entries serve on it.
  const std::shared_ptr<platform::session::SessionBus>& bus() const { return bus_; }
  // The requests that came before the handler reach it now, in order; later ones as they come.
  void setHandler(std::function<void(LaunchRequest)> handler);
  // The quit has begun: every later start is refused (with quittingError) and waits for this process
  // to let the name go, in place of handing its launch to a program about to end.
  void refuseLaunches();

  ~RunningInstance();
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

 private:
  struct Requests {
    std::mutex lock;
    std::function<void(LaunchRequest)> handler;  // under `lock`; called outside it
    std::vector<LaunchRequest> waiting;          // under `lock`, until the handler is set
  };
  RunningInstance(std::shared_ptr<platform::session::SessionBus> bus, std::shared_ptr<Requests> requests);

  std::shared_ptr<platform::session::SessionBus> bus_;
  std::shared_ptr<Requests> requests_;
  std::unique_ptr<platform::session::TextService> service_;
};

}  // namespace tamsel::app
