#pragma once
// The coordinator's presentations of its live sessions, one per session id. Every change goes
// through `update`: a session without an entry is left alone, a gesture once `released` stays so
// (only another `released` applies), and a changed value is stored and sent to the runtime, with a
// unified-log line when its gesture moved.
//
// Threads: main thread only (the coordinator's).
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "app/runtime_records/resident_coordinator_event.h"
#include "platform/os/uuid.h"

namespace tamsel::app::coordination {

class SessionPresentations {
 public:
  using Sink = std::function<void(TamselResidentCoordinatorEvent)>;
  // `log` writes a unified-log line of the coordinator ("ManagedDictation").
  SessionPresentations(Sink sink, std::function<void(std::string_view)> log);

  // A session's first presentation (its launch sends it with the session's start).
  void insert(const platform::Uuid& id, SessionPresentation presentation);
  void remove(const platform::Uuid& id);
  // Forgets every presentation (the coordinator's stop); nothing is sent.
  void clear() { presentations_.clear(); }
  bool empty() const { return presentations_.empty(); }
  const SessionPresentation* find(const platform::Uuid& id) const;
  // Applies `change` to a copy of the stored presentation; answers whether anything was sent.
  bool update(const platform::Uuid& id, const std::function<void(SessionPresentation&)>& change);
  // The common change: the gesture alone.
  bool updateGesture(const platform::Uuid& id, DictationGesture gesture);

 private:
  Sink sink_;
  std::function<void(std::string_view)> log_;
  std::map<platform::Uuid, SessionPresentation> presentations_;
};

}  // namespace tamsel::app::coordination
