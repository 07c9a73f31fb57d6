#include "app/coordination/session_presentations.h"

#include <string>

namespace tamsel::app::coordination {

SessionPresentations::SessionPresentations(Sink sink, std::function<void(std::string_view)> log)
    : sink_(std::move(sink)), log_(std::move(log)) {}

void SessionPresentations::insert(const platform::Uuid& id, SessionPresentation presentation) {
  presentations_.insert_or_assign(id, std::move(presentation));
}

void SessionPresentations::remove(const platform::Uuid& id) { presentations_.erase(id); }

const SessionPresentation* SessionPresentations::find(const platform::Uuid& id) const {
  const auto found = presentations_.find(id);
  return found == presentations_.end() ? nullptr : &found->second;
}

bool SessionPresentations::update(const platform::Uuid& id, const std::function<void(SessionPresentation&)>& change) {
  const auto found = presentations_.find(id);
  if (found == presentations_.end()) return false;
  SessionPresentation& stored = found->second;
  SessionPresentation next = stored;
  change(next);
  // A session shown as released never goes back to a key gesture.
  if (stored.gesture == DictationGesture::released) next.gesture = DictationGesture::released;
  if (next == stored) return false;
  if (next.gesture != stored.gesture && log_) {
    log_("Gesture transition session=" + id.uuidString() + " " + std::string(name(stored.gesture)) + "->" +
         std::string(name(next.gesture)));
  }
  stored = next;
  if (sink_) sink_(TamselResidentCoordinatorEvent{TamselResidentCoordinatorEvent::SessionPresentationChanged{id, next}});
  return true;
}

bool SessionPresentations::updateGesture(const platform::Uuid& id, DictationGesture gesture) {
  return update(id, [gesture](SessionPresentation& presentation) { presentation.gesture = gesture; });
}

}  // namespace tamsel::app::coordination
