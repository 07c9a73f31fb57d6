#include "app/indicator/indicator_controllers.h"

namespace tamsel::app {

void LoggingDictationIndicator::begin(DictationSessionID id, const std::optional<DictationTarget>& target,
                                      const DictationIndicatorContent& content) {
  session_ = id;
  log_.info("pill for " + id.rawValue.uuidString() + " in " +
            (target && target->bundleIdentifier ? *target->bundleIdentifier : std::string("nil")) + ", caret " +
            content.caretSource.value_or("none"));
}

void LoggingDictationIndicator::end(DictationSessionID id, DictationIndicatorDismissal dismissal) {
  if (session_ != id) return;
  log_.info("pill for " + id.rawValue.uuidString() + " ends " + indicator::name(dismissal));
  session_.reset();
}

void LoggingParkedOverlay::show(DictationSessionID id, const std::optional<DictationTarget>& target,
                                const std::string& transcript) {
  log_.info("parked " + id.rawValue.uuidString() + " for " +
            (target && target->displayName ? *target->displayName : std::string("an unknown app")) + ", " +
            std::to_string(transcript.size()) + " bytes of transcript");
}

void RecordingDictationIndicator::begin(DictationSessionID id, const std::optional<DictationTarget>&,
                                        const DictationIndicatorContent& content) {
  calls.push_back("begin " + (nameOf ? nameOf(id) : id.rawValue.uuidString()));
  session = id;
  panel = true;
  ending = false;
  lastContent = content;
}

void RecordingDictationIndicator::update(DictationSessionID id, const DictationIndicatorContent& content) {
  calls.push_back("update " + (nameOf ? nameOf(id) : id.rawValue.uuidString()));
  lastContent = content;
}

void RecordingDictationIndicator::end(DictationSessionID id, DictationIndicatorDismissal dismissal) {
  calls.push_back("end " + (nameOf ? nameOf(id) : id.rawValue.uuidString()) + " " + indicator::name(dismissal));
}

void RecordingDictationIndicator::tearDown() {
  calls.push_back("tearDown");
  session.reset();
  panel = false;
  ending = false;
}

void RecordingDictationIndicator::startVisibilityMonitoring(DictationSessionID id) {
  calls.push_back("monitor " + (nameOf ? nameOf(id) : id.rawValue.uuidString()));
}

}  // namespace tamsel::app
