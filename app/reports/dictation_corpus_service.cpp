#include "app/reports/dictation_corpus_service.h"

#include <fstream>
#include <unistd.h>

#include "engine/driver/dictation_recording.h"
#include "platform/async/cancellation.h"
#include "platform/async/main_queue.h"
#include "platform/async/sleep.h"
#include "platform/defaults/user_defaults.h"
#include "platform/http/http_client.h"
#include "platform/os/clock.h"
#include "platform/session/network_monitor.h"

namespace tamsel::app::reports {

namespace fs = std::filesystem;
using engine::DictationCorpus;
using engine::DictationCorpusUploader;
using platform::async::Async;

namespace {

// The recording's corpus id: "dictation-" and its folder's name.
std::optional<std::string> clientID(const std::string& name, const nlohmann::json&) { return "dictation-" + name; }

bool boolSetting(const platform::UserDefaults* suite, std::string_view key, bool numbersOnly) {
  if (!suite) return true;
  const auto value = suite->objectForKey(key);
  if (!value) return true;
  if (const bool* flag = value->get<bool>()) return *flag;
  if (numbersOnly) {
    if (const std::int64_t* number = value->get<std::int64_t>()) return *number != 0;
    if (const double* number = value->get<double>()) return *number != 0;
  }
  return true;
}

platform::Clock::Duration seconds(double s) { return platform::Clock::durationOf(s); }

}  // namespace

DictationCorpusService::DictationCorpusService(Environment environment)
    : environment_(std::move(environment)),
      self_(std::make_shared<DictationCorpusService*>(this)),
      keep_(isOn()),
      wifiOnly_(boolSetting(environment_.suite.get(), wifiOnlyKey, false)) {}

DictationCorpusService::~DictationCorpusService() {
  self_.reset();
  if (timer_) timer_->cancel();
  if (scheduled_) scheduled_->cancel();
}

bool DictationCorpusService::isOn(const platform::UserDefaults* suite, bool canary) {
  return canary && boolSetting(suite, keepKey, true);
}

std::string DictationCorpusService::deviceName() {
  static const std::string name = [] {
    std::ifstream info("/etc/machine-info");
    for (std::string line; std::getline(info, line);) {
      if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
      std::string value = line.substr(16);
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return value;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != 0) return std::string(host);
    return std::string("Computer");
  }();
  return name;
}

std::string DictationCorpusService::standardBase() { return TAMSEL_CORPUS_SERVICE_BASE; }

template <class T>
void DictationCorpusService::update(T& field, T value) {
  if (field == value) return;
  field = std::move(value);
  if (observer_) observer_();
}

void DictationCorpusService::start() {
  if (!environment_.canary) return;
  engine::DictationRecording::setKeepUnuploaded(isOn());
  std::weak_ptr<DictationCorpusService*> weak = self_;
  platform::MainQueue& main = environment_.main;
  environment_.monitor.start([weak, &main](bool metered) {
    main.async([weak, metered] {
      if (auto self = weak.lock()) (*self)->update((*self)->metered_, metered);
    });
  });
  platform::Clock& clock = environment_.clock;
  timer_ = platform::async::spawn(main.executor(), [weak, &clock]() -> Async<void> {
    auto first = platform::async::sleep(seconds(firstPassAfter), clock);
    (void)co_await first;
    while (!platform::async::isCancelled()) {
      if (auto self = weak.lock()) {
        auto pass = (*self)->sync(false);
        co_await std::move(pass);
      }
      auto pause = platform::async::sleep(seconds(passEvery), clock);
      (void)co_await pause;
    }
  });
  log(std::string("CORPUS: keep=") + (isOn() ? "true" : "false") + " wifiOnly=" + (wifiOnly_ ? "true" : "false"));
}

void DictationCorpusService::schedule(double after) {
  if (scheduled_) scheduled_->cancel();
  std::weak_ptr<DictationCorpusService*> weak = self_;
  platform::Clock& clock = environment_.clock;
  scheduled_ = platform::async::spawn(environment_.main.executor(), [weak, &clock, after]() -> Async<void> {
    auto pause = platform::async::sleep(seconds(after), clock);
    (void)co_await pause;  // a cancelled sleep still comes here
    if (platform::async::isCancelled()) co_return;
    if (auto self = weak.lock()) {
      auto pass = (*self)->sync(false);
      co_await std::move(pass);
    }
  });
}

void DictationCorpusService::sessionClosed() {
  std::weak_ptr<DictationCorpusService*> weak = self_;
  environment_.main.async([weak] {
    if (auto self = weak.lock()) (*self)->schedule(afterSession);
  });
}

void DictationCorpusService::setKeep(bool keep) {
  if (environment_.suite) (void)environment_.suite->set(platform::DefaultsValue(keep), keepKey);
  engine::DictationRecording::setKeepUnuploaded(keep);
  update(keep_, keep);
  if (keep) schedule(afterKeep);
  refresh();
}

void DictationCorpusService::setWifiOnly(bool wifiOnly) {
  if (environment_.suite) (void)environment_.suite->set(platform::DefaultsValue(wifiOnly), wifiOnlyKey);
  update(wifiOnly_, wifiOnly);
}

Async<std::vector<DictationCorpus::Session>> DictationCorpusService::scanInBackground() {
  // The scan holds copies of what it reads: it runs on the pool and may end after the service went.
  auto scanning = platform::async::spawn(
      platform::async::Executor::pool(),
      [directory = environment_.directory, device = environment_.device,
       now = environment_.now]() -> Async<std::vector<DictationCorpus::Session>> {
        co_return DictationCorpus::pending(directory, device, false, now(), clientID);
      });
  co_return co_await scanning.value();
}

void DictationCorpusService::refresh() {
  std::weak_ptr<DictationCorpusService*> weak = self_;
  platform::async::spawn(environment_.main.executor(), [weak]() -> Async<void> {
    auto self = weak.lock();
    if (!self) co_return;
    auto scanning = (*self)->scanInBackground();
    auto sessions = co_await std::move(scanning);
    if (auto still = weak.lock()) (*still)->update((*still)->pending_, DictationCorpus::Summary(sessions));
  });
}

Async<void> DictationCorpusService::sync(bool force) {
  if (!environment_.canary || !isOn() || syncing_) co_return;
  if (wifiOnly_ && metered_ && !force) {
    update(blocked_, std::optional<std::string>(std::string(waitingForWiFi)));
    refresh();
    co_return;
  }
  update(syncing_, true);
  auto scanning = scanInBackground();
  auto sessions = co_await std::move(scanning);
  update(pending_, DictationCorpus::Summary(sessions));
  if (sessions.empty()) {
    update(blocked_, std::optional<std::string>());
    update(lastSync_, std::optional(environment_.now()));
  } else {
    auto log = environment_.log;
    DictationCorpusUploader uploader(environment_.base, std::string(DictationCorpus::campaign()), environment_.device,
                                     false, environment_.client,
                                     [log](const std::string& line) {
                                       if (log) log(line);
                                     },
                                     environment_.caFile);
    std::weak_ptr<DictationCorpusService*> weak = self_;
    platform::MainQueue& main = environment_.main;
    auto syncing = uploader.sync(std::move(sessions), [weak, &main](std::int64_t done, std::int64_t of) {
      main.async([weak, done, of] {
        if (auto self = weak.lock()) (*self)->update((*self)->progress_, std::optional(std::pair(done, of)));
      });
    });
    auto outcome = co_await std::move(syncing);
    update(lastOutcome_, std::optional(outcome));
    update(lastSync_, std::optional(environment_.now()));
    update(blocked_, outcome.errors.empty() ? std::optional<std::string>() : std::optional(outcome.errors.front()));
    log("CORPUS: sync uploaded=" + std::to_string(outcome.uploaded) + " already=" + std::to_string(outcome.alreadyThere) +
        " failed=" + std::to_string(outcome.failed) + " bytes=" + std::to_string(outcome.bytes));
    refresh();
  }
  update(syncing_, false);
  update(progress_, std::optional<std::pair<std::int64_t, std::int64_t>>());
}

}  // namespace tamsel::app::reports
