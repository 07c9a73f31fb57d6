#pragma once
// One dictation as the user interface sees it: its id, state, newest transcript, target, audio
// level and presentation.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime_records/dictation_target.h"
#include "app/runtime_records/session_presentation.h"
#include "platform/os/uuid.h"

namespace tamsel::app {

// The identity of one dictation: the coordinator's session UUID. Ordered as the UUID's canonical
// (upper-case) text.
struct DictationSessionID {
  platform::Uuid rawValue;
  auto operator<=>(const DictationSessionID&) const = default;
  bool operator==(const DictationSessionID&) const = default;
};

// `starting`, `listening` and `finalizing` are live; the other four are final. `message` is set
// for `failed` only (why it failed).
struct DictationSessionState {
  enum class Kind { starting, listening, finalizing, committed, cancelled, abandoned, failed };
  Kind kind = Kind::starting;
  std::string message;

  static DictationSessionState starting() { return {Kind::starting, {}}; }
  static DictationSessionState listening() { return {Kind::listening, {}}; }
  static DictationSessionState finalizing() { return {Kind::finalizing, {}}; }
  static DictationSessionState committed() { return {Kind::committed, {}}; }
  static DictationSessionState cancelled() { return {Kind::cancelled, {}}; }
  static DictationSessionState abandoned() { return {Kind::abandoned, {}}; }
  static DictationSessionState failed(std::string message) { return {Kind::failed, std::move(message)}; }

  bool isLive() const { return kind == Kind::starting || kind == Kind::listening || kind == Kind::finalizing; }
  bool operator==(const DictationSessionState&) const = default;
};

// The whole transcript so far; a later transcript of the same session has a higher revision.
struct TranscriptRevision {
  std::uint64_t revision = 0;
  std::string text;
  bool isFinal = false;  // the transcript the dictation ended with
  bool operator==(const TranscriptRevision&) const = default;
};

// Two sessions with the same id are the same dictation (identity) but equal only field by field.
struct DictationSession {
  DictationSessionID id;
  DictationSessionState state;
  std::optional<TranscriptRevision> latestTranscript;  // none until the first words
  std::optional<DictationTarget> target;
  std::optional<float> audioLevel;
  std::optional<SessionPresentation> presentation;
  bool operator==(const DictationSession&) const = default;
};

}  // namespace tamsel::app

template <>
struct std::hash<tamsel::app::DictationSessionID> {
  std::size_t operator()(const tamsel::app::DictationSessionID& id) const noexcept {
    return std::hash<tamsel::platform::Uuid>{}(id.rawValue);
  }
};
