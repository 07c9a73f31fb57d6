#pragma once
// PlayerStats: the playback statistics sampler. While it runs, a main-actor loop builds a fresh
// StatsSample every 0.5 s from the player and its engine, the byte source, the media server being
// played from, the captions, the speech engine and the machine, publishes it as `sample`, and every
// second tick pushes it into `history`. A second loop, on a thread of its own, fetches the speech
// engine's statistics once a second through the host's `tamsel` closure (and re-reads the low-power
// mode and the footprint, a bus round trip and a page-table walk kept off the main thread) and hands
// them over through a locked box.
// With TAMSEL_STATS_LOG=N the report is written to the log every N seconds, and the overlay's stop()
// no longer stops sampling.
//
// Threads: everything but the statistics loop runs on the main actor. Locks: the box's lock guards
// its result and the closure; the tick takes it once, alone, as it takes the HTTP source's, the
// caption session's, the ledger's and the watcher's locks one at a time (never nested).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/change_signal.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/client/jellyfin_cache.h"
#include "player/client/server_watch.h"
#include "player/library/stats_library.h"
#include "player/stats/stats_sample.h"

namespace tamsel::player {

class PlayerStats {
 public:
  enum class Field { sample, history, running };
  using TamselFetch = std::function<engine::TamselStats()>;  // may throw; called from the pool

  struct Environment {
    platform::async::MainActor* main = nullptr;
    platform::Clock* clock = nullptr;  // continuous: spaces the loops, times the CPU share, the watcher's pings
    ServerWatch::PlaceLookup placeOf{};  // GeoDatabase::shared() in a program
    platform::AudioOutput* audioOutput = nullptr;  // the default device's facts; none: no audio output row
    std::function<std::optional<int>()> displayRefresh{};  // the fastest screen's rate (QScreen::refreshRate)
    const platform::session::SystemBus* systemBus = nullptr;  // power-profiles-daemon; none: unknown
    std::function<void(std::string_view line)> log{};  // empty: the "org.tamsel.player" "stats" logger at info
    std::filesystem::path probeRoot = "/";  // where the footprint is read
    CaptionWindowLedger* ledger = nullptr;  // none: the shared one
    std::function<JellyfinCache::Stats()> cacheStats{};  // empty: the shared response cache's
  };

  PlayerStats(StatsLibrary& library, Environment environment);
  // Ends both loops (whatever the logging) and waits for the pool's.
  ~PlayerStats();
  PlayerStats(const PlayerStats&) = delete;
  PlayerStats& operator=(const PlayerStats&) = delete;

  const StatsSample& sample() const { return sample_; }
  const StatsHistory& history() const { return history_; }
  bool running() const { return running_; }
  platform::ChangeSignal<Field>& changes() { return changes_; }

  // The host's speech-engine statistics; none: every sample says "not connected".
  void setTamsel(TamselFetch fetch);

  void start();
  // Refused while environment logging is on.
  void stop();
  // TAMSEL_STATS_LOG: a whole number N > 0 of seconds whose 2 × N ticks fit a 64-bit integer
  // starts sampling and logs every N seconds; anything else changes nothing.
  void startLoggingFromEnvironment();
  void startLogging(const char* value);
  // The logging period in ticks for a TAMSEL_STATS_LOG value, or none.
  static std::optional<std::int64_t> logPeriod(const char* value);
  std::optional<std::int64_t> logEvery() const { return logEvery_; }

  // The report of the current sample (the log's and the copy command's text).
  std::string text() const;

  // One sampling step (the tick loop's; tests call it directly).
  void tick();
  // Whether every loop this sampler started has ended (tests drive the main queue until then).
  bool loopsEnded() const;

  // The token-free location and the delivery of a ranged-HTTP source's URL.
  struct Place {
    std::string location;
    std::string delivery;
  };
  static Place httpPlace(std::string_view url);
  // The text of a playback state: "playing", … or failed("…") with the message escaped.
  static std::string stateText(const PlaybackEngineState& state);

 private:
  struct Box;
  struct Alive {
    PlayerStats* self = nullptr;  // main thread only; cleared when the sampler goes
  };
  static platform::async::Async<void> tickLoop(std::shared_ptr<Alive> alive, platform::Clock& clock);
  struct FetchRun;
  static void fetchLoop(std::shared_ptr<FetchRun> run, std::shared_ptr<Box> box, platform::Clock& clock,
                        const platform::session::SystemBus* bus, std::filesystem::path root);
  static void fetchOnce(Box& box, const platform::session::SystemBus* bus, const std::filesystem::path& root);
  void cancelLoops();
  void fillServer(StatsSample& s);
  void log(std::string_view line) const;

  StatsLibrary& library_;
  Environment environment_;
  StatsSample sample_;
  StatsHistory history_;
  bool running_ = false;
  std::shared_ptr<Box> box_;
  std::shared_ptr<Alive> alive_;
  std::optional<platform::async::Task<void>> timer_;
  std::shared_ptr<FetchRun> fetchRun_;  // the statistics loop's thread
  std::vector<platform::async::Task<void>> ending_;      // cancelled tick loops that may still be ending
  std::vector<std::shared_ptr<FetchRun>> fetchEnding_;  // stopped statistics threads, joined at the end
  std::unique_ptr<ServerWatch> watch_;
  std::string watched_;  // the server `watch_` watches
  struct CPUReading {
    double wall = 0;
    double cpu = 0;
  };
  std::optional<CPUReading> lastCPU_;
  std::int64_t ticks_ = 0;
  std::optional<std::int64_t> logEvery_;
  platform::ChangeSignal<Field> changes_;
};

}  // namespace tamsel::player
