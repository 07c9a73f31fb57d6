#pragma once
// DictationCorpusService: in canary builds, keeps the user's dictation recordings for the speech
// corpus and uploads them to the corpus service: 30 s after start, then 600 s after each pass ends,
// 75 s after the last of a burst of dictations, 1 s after keeping is switched on, and on demand.
// Uploads wait for an unmetered network unless asked to go anyway. In other builds it is inert.
//
// Threads: all state is read and written on the main queue (`sync`, the setters, the getters);
// `sessionClosed` and the network monitor's reports may come from any thread and hop there. Scans
// run on the shared pool. At most one pass runs, and at most one delayed pass waits.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/driver/dictation_corpus.h"
#include "engine/driver/dictation_corpus_uploader.h"
#include "platform/async/task.h"

namespace tamsel::platform {
class Clock;
class HttpClient;
class MainQueue;
class UserDefaults;
namespace session {
class NetworkMonitor;
}
}  // namespace tamsel::platform

namespace tamsel::app::reports {

class DictationCorpusService {
 public:
  static constexpr std::string_view keepKey = "corpus.keepDictations";
  static constexpr std::string_view wifiOnlyKey = "corpus.uploadOnlyOnWiFi";
  static constexpr std::string_view waitingForWiFi = "Waiting for Wi-Fi.";
  static constexpr double firstPassAfter = 30, passEvery = 600, afterSession = 75, afterKeep = 1;

  struct Environment {
    platform::MainQueue& main;
    platform::Clock& clock;  // every delay and period
    std::shared_ptr<platform::UserDefaults> suite;  // the app-group suite (else the standard one)
    bool canary = false;
    std::filesystem::path directory;  // the recorder's kept folder
    std::string base;                 // the corpus service's https origin
    std::optional<std::filesystem::path> caFile;  // tests trust their loopback service with it
    platform::HttpClient& client;
    platform::session::NetworkMonitor& monitor;
    std::function<void(std::string_view)> log;  // text-log lines ("APP")
    std::function<std::chrono::system_clock::time_point()> now;
    std::string device;  // deviceName()
  };

  explicit DictationCorpusService(Environment environment);
  ~DictationCorpusService();

  // Canary builds with "corpus.keepDictations" on (a missing or non-number value counts as on).
  static bool isOn(const platform::UserDefaults* suite, bool canary);
  bool isOn() const { return isOn(environment_.suite.get(), environment_.canary); }
  // The pretty host name, else the host name, else "Computer".
  static std::string deviceName();
  // The corpus base address of this build (the TAMSEL_CORPUS_SERVICE_BASE setting).
  static std::string standardBase();

  // Starts the network monitor and the periodic passes (canary builds only); main queue.
  void start();
  // A dictation's recording was finished: a pass 75 s after the last of them. Any thread.
  void sessionClosed();
  // Recomputes `pending` in the background; main queue.
  void refresh();
  // One pass; `force` ignores the Wi-Fi-only rule. Main queue; a pass asked while one runs does nothing.
  platform::async::Async<void> sync(bool force);

  void setKeep(bool keep);
  void setWifiOnly(bool wifiOnly);

  bool keep() const { return keep_; }
  bool wifiOnly() const { return wifiOnly_; }
  const engine::DictationCorpus::Summary& pending() const { return pending_; }
  bool syncing() const { return syncing_; }
  const std::optional<std::pair<std::int64_t, std::int64_t>>& progress() const { return progress_; }
  const std::optional<engine::DictationCorpusUploader::Outcome>& lastOutcome() const { return lastOutcome_; }
  const std::optional<std::chrono::system_clock::time_point>& lastSync() const { return lastSync_; }
  const std::optional<std::string>& blocked() const { return blocked_; }
  bool metered() const { return metered_; }
  // Told on the main queue after a change of any field.
  void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  void schedule(double seconds);
  platform::async::Async<std::vector<engine::DictationCorpus::Session>> scanInBackground();
  template <class T>
  void update(T& field, T value);
  void log(std::string_view line) const {
    if (environment_.log) environment_.log(line);
  }

  Environment environment_;
  // Held weakly by the tasks, so that a service that is gone is not touched.
  std::shared_ptr<DictationCorpusService*> self_;
  bool keep_;
  bool wifiOnly_;
  engine::DictationCorpus::Summary pending_{};
  bool syncing_ = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> progress_;
  std::optional<engine::DictationCorpusUploader::Outcome> lastOutcome_;
  std::optional<std::chrono::system_clock::time_point> lastSync_;
  std::optional<std::string> blocked_;
  bool metered_ = false;
  std::optional<platform::async::Task<void>> timer_;
  std::optional<platform::async::Task<void>> scheduled_;
  std::function<void()> observer_;
};

}  // namespace tamsel::app::reports
