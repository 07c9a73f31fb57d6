#include "app/state/notifier.h"

namespace tamsel::app {

void LoggingNotifier::modelNotReady(const ModelStatus&, const std::optional<engine::adapter::PackActivity>&,
                                    std::function<void()>) {
  log_.info("notice: the speech model is not ready yet");
}

void LoggingNotifier::reopenApp(const std::string& app) { log_.info("notice: reopen " + app + " to dictate into it"); }

void LoggingNotifier::undelivered(const std::string& app) {
  log_.info("notice: text for " + app + " was kept in the Scratchpad");
}

void LoggingNotifier::passwordFieldRefused(const std::string& app) {
  log_.info("notice: no dictation into " + app + "'s password field");
}

}  // namespace tamsel::app
