#include "app/reports/dictation_recorder.h"

#include <chrono>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/reports/dictation_reports.h"
#include "app/reports/recording_health.h"
#include "common/bundle_info.h"
#include "engine/driver/dictation_recording.h"
#include "ime-model/text/unicode_text.h"
#include "platform/base/private_files.h"
#include "platform/accessibility/accessibility.h"
#include "platform/async/main_queue.h"
#include "platform/base/file.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/os/json.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::reports {

namespace fs = std::filesystem;
namespace ax = platform::accessibility;

namespace {

constexpr auto keptAfter = std::chrono::seconds(30);
constexpr auto reportNoticeAfter = std::chrono::milliseconds(500);
// A recording changed this recently may still be written (its close, its kept record).
constexpr auto clearCutOff = std::chrono::seconds(35);

// Runs `task` on the main queue once `delay` has passed on `clock`.
void onMainAfter(platform::Clock& clock, platform::MainQueue& main, platform::Clock::Duration delay,
                 std::function<void()> task) {
  clock.wakeAt(clock.now() + delay, [&main, task = std::move(task)]() mutable { main.async(std::move(task)); });
}

// The latest modification of `folder` and of everything beneath it.
fs::file_time_type lastChange(const fs::path& folder) {
  std::error_code error;
  fs::file_time_type latest = fs::last_write_time(folder, error);
  if (error) latest = fs::file_time_type::min();
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    std::error_code itemError;
    const auto changed = fs::last_write_time(it->path(), itemError);
    if (!itemError && changed > latest) latest = changed;
  }
  return latest;
}

std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) found.push_back(it->path());
  return found;
}

}  // namespace

DictationRecorder::Folders DictationRecorder::Folders::under(const fs::path& data, std::string_view supportFolderName) {
  const fs::path support = data / std::string(supportFolderName);
  return {support / "dictations", support / "report-dictations"};
}

DictationRecorder::DictationRecorder(Environment environment) : environment_(std::move(environment)) {}

DictationRecorder::DictationRecorder(std::function<void(std::string_view)> log, std::function<void(const Completion&)> observer)
    : environment_{.log = std::move(log),
                   .clock = platform::Clock::monotonic(),
                   .main = platform::MainQueue::shared(),
                   .observer = std::move(observer)} {}

bool DictationRecorder::enabled(const platform::UserDefaults* suite, bool canary) {
  if (!canary || suite == nullptr) return false;
  const auto value = suite->objectForKey(recordKey);
  if (!value) return false;
  if (const bool* flag = value->get<bool>()) return *flag;
  if (const std::int64_t* number = value->get<std::int64_t>()) return *number != 0;
  if (const double* number = value->get<double>()) return *number != 0;
  return false;
}

void DictationRecorder::markForReport(std::string_view key, const platform::Uuid& sessionID) {
  {
    std::lock_guard lock(mutex_);
    reportSessions_.insert_or_assign(std::string(key), sessionID);
  }
  log("DICTREC: session=" + std::string(key.substr(0, 8)) + " recorded for a report (dictation " +
      sessionID.uuidString().substr(0, 8) + ")");
}

bool DictationRecorder::isMarkedForReport(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return reportSessions_.contains(key);
}

std::optional<fs::path> DictationRecorder::base(std::string_view key) const {
  if (isMarkedForReport(key)) {
    if (environment_.folders.reportDirectory.empty()) return std::nullopt;
    return environment_.folders.reportDirectory;
  }
  const bool kept = (environment_.recordDictations && environment_.recordDictations()) || corpusOn();
  if (!kept || environment_.folders.directory.empty()) return std::nullopt;
  return environment_.folders.directory;
}

void DictationRecorder::opened(std::string_view key, const std::string& inferenceID,
                               std::shared_ptr<engine::DictationRecording> recording) {
  if (!recording) {
    if (environment_.health && !environment_.health->state()) environment_.health->stopped(std::string(declined));
    return;
  }
  if (environment_.health) environment_.health->recorded();
  std::optional<platform::Uuid> report;
  {
    std::lock_guard lock(mutex_);
    if (auto found = reportSessions_.find(key); found != reportSessions_.end()) report = found->second;
  }
  if (report) {
    // A failure leaves the recording a report recording by its folder alone.
    const DictationReports::SessionIDs ids{{std::string(key), inferenceID, report->uuidString()}};
    if (auto text = platform::plainJSON(ids.json())) {
      (void)platform::writePrivateFile(recording->directory() / DictationReports::SessionIDs::fileName, *text);
    }
  }
  std::lock_guard lock(mutex_);
  open_.insert_or_assign(std::string(key), std::move(recording));
}

std::string DictationRecorder::build(const common::BundleInfo& info) {
  auto shown = [&info](std::string_view key) { return info.value(key).value_or("?"); };
  return "linux " + shown("CFBundleShortVersionString") + " (" + shown("CFBundleVersion") + ")";
}

std::string DictationRecorder::normalised(std::string_view text) {
  const std::string lower = ime_model::unicode::lowercased(text);
  std::string result;
  bool pendingSpace = false;
  for (const std::string_view character : ime_model::unicode::graphemes(lower)) {
    if (ime_model::unicode::isWhitespace(character)) {
      pendingSpace = !result.empty();
      continue;
    }
    if (pendingSpace) result += ' ';
    pendingSpace = false;
    result += character;
  }
  return result;
}

std::pair<std::shared_ptr<engine::DictationRecording>, bool> DictationRecorder::take(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<engine::DictationRecording> recording;
  if (auto found = open_.find(key); found != open_.end()) {
    recording = std::move(found->second);
    open_.erase(found);
  }
  return {std::move(recording), reportSessions_.contains(key)};
}

void DictationRecorder::complete(std::string_view key, std::string text, bool submitted, std::string mode,
                                 std::optional<std::int32_t> pid, std::optional<std::string> app) {
  auto [recording, forReport] = take(key);
  if (recording) {
    recording->inserted(text, submitted, app, mode);
    if (corpusOn() && environment_.corpusSessionClosed) environment_.corpusSessionClosed();
    std::string wanted = normalised(text);
    if (mode == "commit" && !submitted && !wanted.empty() && pid) {
      keptCheck(recording, *pid, std::move(wanted));
    } else {
      recording->close();
    }
  }
  reportFinished(key);
  if (environment_.observer) {
    environment_.observer(
        Completion{std::string(key), std::move(text), submitted, std::move(mode), pid, std::move(app), forReport});
  }
}

// Whether the delivered text is still in the target's focused field 30 s later; read where reads of
// that process belong (this process's own fields on the main queue, others' on the ax queue).
void DictationRecorder::keptCheck(std::shared_ptr<engine::DictationRecording> recording, std::int32_t pid,
                                  std::string text) {
  ax::Accessibility* access = environment_.accessibility;
  const bool own = access && access->processIdentifier() == pid;
  platform::Clock& clock = environment_.clock;
  platform::MainQueue& main = environment_.main;
  const platform::SerialQueue queue = axQueue_;
  auto run = [own, &main, queue](std::function<void()> task) {
    if (own) main.async(std::move(task));
    else queue.async(std::move(task));
  };
  auto later = [own, &main, &clock, queue](std::function<void()> task) {
    if (own) onMainAfter(clock, main, keptAfter, std::move(task));
    else queue.asyncAfter(keptAfter, std::move(task), clock);
  };
  run([access, pid, recording, text = std::move(text), later]() mutable {
    std::optional<ax::AXElementRef> focused;
    if (access && access->isProcessTrusted()) {
      focused = ax::copyElement(*access, ax::Accessibility::applicationElement(pid), ax::AXNames::focusedUIElement);
    }
    if (!focused) {
      recording->kept(std::nullopt, 0);
      recording->close();
      return;
    }
    later([access, element = *focused, recording, text = std::move(text)] {
      std::optional<bool> kept;
      if (auto value = ax::copyText(*access, element, ax::AXNames::value)) {
        kept = normalised(ime_model::unicode::toUTF8(*value)).find(text) != std::string::npos;
      }
      recording->kept(kept, std::chrono::duration<double>(keptAfter).count());
      recording->close();
    });
  });
}

void DictationRecorder::abandon(std::string_view key, bool ended) {
  auto [recording, forReport] = take(key);
  if (recording) {
    if (!ended) recording->ended();
    recording->close();
    if (!forReport && corpusOn() && environment_.corpusSessionClosed) environment_.corpusSessionClosed();
  }
  reportFinished(key);
}

void DictationRecorder::reportFinished(std::string_view key) {
  bool marked = false;
  {
    std::lock_guard lock(mutex_);
    if (auto found = reportSessions_.find(key); found != reportSessions_.end()) {
      reportSessions_.erase(found);
      marked = true;
    }
  }
  if (!marked || !environment_.center) return;
  platform::session::NotificationCenter* center = environment_.center;
  onMainAfter(environment_.clock, environment_.main, reportNoticeAfter,
              [center] { center->post(DictationReports::changed); });
}

int DictationRecorder::clear() {
  std::set<fs::path> inUse;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [key, recording] : open_) inUse.insert(recording->directory().lexically_normal());
  }
  const auto cutOff = fs::file_time_type::clock::now() - clearCutOff;
  const bool corpus = corpusOn();
  const fs::path& directory = environment_.folders.directory;
  int deleted = 0;
  int failed = 0;
  std::string firstFailure;  // what the first removal that failed concerned
  const auto failure = [&](const fs::path& path, const std::error_code& error) {
    if (failed++ == 0) firstFailure = path.string() + ": " + error.message();
  };
  for (const fs::path& entry : entries(directory)) {
    std::error_code error;
    const bool folder = fs::is_directory(fs::symlink_status(entry, error));
    if (error || !folder) {
      if (fs::remove(entry, error); error) failure(entry, error);
      continue;
    }
    bool keptAny = false;
    for (const fs::path& recording : entries(entry)) {
      const bool keep = inUse.contains(recording.lexically_normal()) || lastChange(recording) > cutOff ||
                        (corpus && !fs::exists(recording / engine::DictationRecording::uploadedMarker, error));
      if (keep) {
        keptAny = true;
        continue;
      }
      std::error_code removeError;
      fs::remove_all(recording, removeError);
      if (!removeError) {
        ++deleted;
      } else {
        failure(recording, removeError);
        keptAny = true;
      }
    }
    if (!keptAny)
      if (fs::remove(entry, error); error) failure(entry, error);
  }
  log("DICTREC: cleared " + std::to_string(deleted) + " recording(s) from " + directory.string() +
      (failed == 0 ? "" : "; " + std::to_string(failed) + " could not be removed (first: " + firstFailure + ")"));
  return deleted;
}

int DictationRecorder::count() const {
  int total = 0;
  for (const fs::path& day : entries(environment_.folders.directory)) {
    for (const fs::path& recording : entries(day)) {
      if (!recording.filename().string().starts_with('.')) ++total;
    }
  }
  return total;
}

void DictationRecorder::deleteAll() {
  if (corpusOn()) {
    clear();
    return;
  }
  for (const fs::path& entry : entries(environment_.folders.directory)) {
    std::error_code error;
    fs::remove_all(entry, error);
  }
}

}  // namespace tamsel::app::reports
