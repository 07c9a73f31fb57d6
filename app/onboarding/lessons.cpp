#include "app/onboarding/lessons.h"

namespace tamsel::app {

void LoggingLessons::modelReady(AppState&) { log_.info("model ready: no lesson is waiting"); }

void LoggingLessons::beginAfterSetup(AppState&) { log_.info("setup finished: no lesson to begin yet"); }

void ModelReadyNotification::post() {
  notifications_.post(identifier, "Tamsel is ready", "The speech model has loaded. Hold your dictation key to dictate.");
}

}  // namespace tamsel::app
