#include "app/onboarding/lesson_event.h"

namespace tamsel::app {

std::string LessonEvent::text() const {
  switch (kind) {
    case Kind::started:
      return std::string("started(") + (start == Start::hold ? "hold" : start == Start::tap ? "tap" : "alwaysListening") + ")";
    case Kind::committed: return std::string("committed(submit: ") + (submit ? "true" : "false") + ")";
    case Kind::spoke: return "spoke";
    case Kind::switchedToHandsFree: return "switchedToHandsFree";
    case Kind::continued: return "continued";
    case Kind::cancelled: return "cancelled";
    case Kind::stoppedListening: return "stoppedListening";
  }
  return "";
}

}  // namespace tamsel::app
