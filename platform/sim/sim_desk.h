#pragma once
// SimDesk: the broker of the simulated desktop (the program tamsel-simdesk). It owns one DeskWorld
// and serves it on a Unix socket in a private folder to processes of this user only: Tamsel (its
// tap, accessibility reads, input-source calls), TamselInput (its IMK server and the client text
// calls) and test drivers. Requests, answers, calls and events are in platform/sim/README.md.
//
// Threads: the listener's accept thread; one reader per connection, which answers requests at
// once; the key-path worker, which runs injected and posted keys one at a time and waits (up to
// the time-outs, on the clock) for the taps' and the input method's answers while the readers go
// on serving the requests those processes make meanwhile; the registry watcher (inotify); one
// reaper per started input method. Lock order: connectionsLock_, then a connection's own state.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/clock.h"
#include "platform/sim/desk_world.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::platform::sim {

struct SimDeskOptions {
  std::filesystem::path socketPath;      // its folder must be private already
  std::filesystem::path registryFolder;  // input-method descriptors
  Clock::Duration tapTimeout = std::chrono::seconds(1);
  Clock::Duration inputMethodTimeout = std::chrono::seconds(1);
  // One line per thing worth telling: peers refused or ended, input methods started and gone.
  std::function<void(std::string_view)> log;
};

class SimDesk {
 public:
  static std::expected<std::unique_ptr<SimDesk>, SimDeskError> start(SimDeskOptions options, Clock& clock);
  // Stops listening, ends every connection and stops the input methods it started.
  ~SimDesk();
  SimDesk(const SimDesk&) = delete;
  SimDesk& operator=(const SimDesk&) = delete;

  DeskWorld& world();
  std::size_t connectionCount() const;
  std::size_t subscriberCount() const;
  // Reads the registry folder again (the watcher does this on every change).
  void rescanRegistry();

  struct Impl;

 private:
  explicit SimDesk(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamsel::platform::sim
