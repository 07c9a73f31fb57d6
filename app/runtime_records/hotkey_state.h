#pragma once
// HotkeyState: the coordinator's dictation-key state — idle, or one of four gestures carrying the
// session it belongs to (the gesture session). The coordinator carries its own session objects;
// the runtime reads the same state with the session's id (HotkeyState<platform::Uuid>).
#include <optional>
#include <utility>

namespace tamsel::app {

template <class Session>
class HotkeyState {
 public:
  // `held`: key down, push-to-talk timer running; `pushToTalk`: held 0.3 s or more, a release
  // commits; `locked`: hands-free, key up; `lockedOptionHeld`: hands-free with the key down again.
  enum class Case { idle, held, pushToTalk, locked, lockedOptionHeld };

  HotkeyState() = default;  // idle
  static HotkeyState idle() { return {}; }
  static HotkeyState held(Session session) { return {Case::held, std::move(session)}; }
  static HotkeyState pushToTalk(Session session) { return {Case::pushToTalk, std::move(session)}; }
  static HotkeyState locked(Session session) { return {Case::locked, std::move(session)}; }
  static HotkeyState lockedOptionHeld(Session session) { return {Case::lockedOptionHeld, std::move(session)}; }

  Case which() const { return case_; }
  // The gesture session; none when idle.
  const std::optional<Session>& session() const { return session_; }
  bool operator==(const HotkeyState&) const = default;

 private:
  HotkeyState(Case which, Session session) : case_(which), session_(std::move(session)) {}
  Case case_ = Case::idle;
  std::optional<Session> session_;
};

// How a scheduled end finishes a session: commit (with or without the Return), cancel (the text is
// thrown away) or abort (nothing is delivered).
struct DictationEndAction {
  enum class Kind { commit, cancel, abort };
  Kind kind = Kind::commit;
  bool submit = false;  // commit only

  static DictationEndAction commit(bool submit) { return {Kind::commit, submit}; }
  static DictationEndAction cancel() { return {Kind::cancel, false}; }
  static DictationEndAction abort() { return {Kind::abort, false}; }
  bool operator==(const DictationEndAction&) const = default;
};

}  // namespace tamsel::app
