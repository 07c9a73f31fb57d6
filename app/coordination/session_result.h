#pragma once
// The one outcome of a dictation session, and the correction output it carries when committed.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/adapter/stt_engine.h"
#include "platform/os/uuid.h"

namespace tamsel::app::coordination {

// The corrections the recogniser made in the final text, as the session builds them from its result.
struct CorrectionService {
  struct Output {
    std::string sessionId;
    std::string originalText;
    std::string bestText;
    std::vector<engine::adapter::CorrectionEdit> edits;
    bool operator==(const Output&) const = default;
  };
};

struct SessionResult {
  struct Aborted {
    platform::Uuid id;
    bool operator==(const Aborted&) const = default;
  };
  // A start failure (empty text), or a commit the input method did not complete (the final text).
  struct Failed {
    platform::Uuid id;
    std::string text;
    std::string reason;
    bool operator==(const Failed&) const = default;
  };
  struct Cancelled {
    platform::Uuid id;
    std::string text;
    bool operator==(const Cancelled&) const = default;
  };
  // `text` is the final text without the space added for sending.
  struct Committed {
    platform::Uuid id;
    std::string text;
    bool submitted = false;
    std::optional<CorrectionService::Output> correction;
    std::vector<engine::adapter::TranscriptSegment> segments;
    bool operator==(const Committed&) const = default;
  };
  std::variant<Aborted, Failed, Cancelled, Committed> value;

  const platform::Uuid& id() const;
  // "aborted", "failed", "cancelled" or "committed".
  std::string_view caseName() const;
  // The finished session's final text: empty when aborted, the committed text (never the correction).
  std::string transcript() const;
  bool operator==(const SessionResult&) const = default;
};

}  // namespace tamsel::app::coordination
