#include "app/reports/dictation_recorder.h"

#include <utility>

#include "platform/defaults/user_defaults.h"

namespace tamsel::app::reports {

DictationRecorder::DictationRecorder(std::function<void(std::string_view)> log,
                                     std::function<void(const Completion&)> recorder)
    : log_(std::move(log)), recorder_(std::move(recorder)) {}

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
    markedForReport_.emplace(key);
  }
  if (log_) {
    log_("DICTREC: session=" + std::string(key.substr(0, 8)) + " recorded for a report (dictation " +
         sessionID.uuidString().substr(0, 8) + ")");
  }
}

bool DictationRecorder::isMarkedForReport(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return markedForReport_.contains(key);
}

void DictationRecorder::complete(std::string_view key, std::string text, bool submitted, std::string mode,
                                 std::optional<std::int32_t> pid, std::optional<std::string> app) {
  bool forReport = false;
  {
    std::lock_guard lock(mutex_);
    if (auto found = markedForReport_.find(key); found != markedForReport_.end()) {
      markedForReport_.erase(found);
      forReport = true;
    }
  }
  if (recorder_) {
    recorder_(Completion{std::string(key), std::move(text), submitted, std::move(mode), pid, std::move(app), forReport});
  }
}

}  // namespace tamsel::app::reports
