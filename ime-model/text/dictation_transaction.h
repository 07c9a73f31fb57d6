#pragma once
// The records that name a dictation's text target, and DictationTransaction: a pure state machine
// that follows one dictation against its original target while the focus leaves and returns.
// One event in, at most one action out; the owner applies the actions. Positions are UTF-16 units.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ime-model/dictation_target_identity.h"
#include "ime-model/text/utf16_span.h"

namespace tamsel::ime_model {

// The target as it was when the dictation began.
struct DictationTargetSnapshot {
  DictationTargetIdentity identity;
  UTF16Span selection;       // the selection (or caret, length 0) the dictation replaces
  std::string selectedText;
  std::string before;        // text before the selection
  std::string after;         // text after the selection
  bool operator==(const DictationTargetSnapshot&) const = default;
};

// Text committed into the original target when the route lost it.
struct CommittedPartial {
  UTF16Span span;
  std::string text;
  bool operator==(const CommittedPartial&) const = default;
};

enum class DictationPointerTarget { originalEditor, otherSurface };

struct DictationTerminalIntent {
  struct Commit {
    std::string finalText;
    bool operator==(const Commit&) const = default;
  };
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  std::variant<Commit, Cancel> value;
  bool operator==(const DictationTerminalIntent&) const = default;
};

struct DictationTransactionPhase {
  struct AwaitingOriginalTarget {  // ended while parked; the intent waits for the target
    DictationTerminalIntent intent;
    bool operator==(const AwaitingOriginalTarget&) const = default;
  };
  struct Active {  // the original target has the focus
    bool operator==(const Active&) const = default;
  };
  struct Parked {  // the route lost the target; the document is left alone
    bool operator==(const Parked&) const = default;
  };
  struct Completed {  // final
    bool operator==(const Completed&) const = default;
  };
  std::variant<AwaitingOriginalTarget, Active, Parked, Completed> value;

  template <typename Case>
  bool is() const { return std::holds_alternative<Case>(value); }
  bool operator==(const DictationTransactionPhase&) const = default;
};

struct DictationTransactionEvent {
  struct Hypothesis {
    std::string text;
    bool operator==(const Hypothesis&) const = default;
  };
  struct PointerDown {
    DictationPointerTarget target;
    bool operator==(const PointerDown&) const = default;
  };
  struct RouteDeactivated {
    std::optional<CommittedPartial> committed;
    bool operator==(const RouteDeactivated&) const = default;
  };
  struct FocusCandidate {
    DictationTargetIdentity identity;
    bool anchorMatches = false;  // the field's caret anchor matches the original selection
    bool operator==(const FocusCandidate&) const = default;
  };
  struct Commit {
    std::string finalText;
    bool operator==(const Commit&) const = default;
  };
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  struct TargetTerminated {
    bool operator==(const TargetTerminated&) const = default;
  };
  std::variant<Hypothesis, PointerDown, RouteDeactivated, FocusCandidate, Commit, Cancel, TargetTerminated> value;
  bool operator==(const DictationTransactionEvent&) const = default;
};

struct DictationTransactionAction {
  struct PreviewReplacingOriginal {  // put text in place of the original selection as a preview
    UTF16Span selection;
    std::string text;
    bool operator==(const PreviewReplacingOriginal&) const = default;
  };
  struct UpdateActivePreview {
    std::string text;
    bool operator==(const UpdateActivePreview&) const = default;
  };
  struct ResumeReplacingCommitted {  // replace the committed partial by text and continue there
    CommittedPartial partial;
    std::string text;
    bool operator==(const ResumeReplacingCommitted&) const = default;
  };
  struct CommitActive {
    std::string finalText;
    bool operator==(const CommitActive&) const = default;
  };
  struct RestoreActiveSelection {  // remove the preview, put the original selected text back
    UTF16Span selection;
    std::string text;
    bool operator==(const RestoreActiveSelection&) const = default;
  };
  struct CommitParked {  // in the original target, in place of the partial when there is one
    std::optional<CommittedPartial> partial;
    std::string finalText;
    bool operator==(const CommitParked&) const = default;
  };
  struct RestoreParked {  // remove the partial when there is one, put the selected text back
    std::optional<CommittedPartial> partial;
    UTF16Span selection;
    std::string text;
    bool operator==(const RestoreParked&) const = default;
  };
  struct SwallowPointer {
    bool operator==(const SwallowPointer&) const = default;
  };
  struct PassPointer {
    bool operator==(const PassPointer&) const = default;
  };
  struct Park {
    bool operator==(const Park&) const = default;
  };
  struct Abandon {
    bool operator==(const Abandon&) const = default;
  };
  std::variant<PreviewReplacingOriginal, UpdateActivePreview, ResumeReplacingCommitted, CommitActive,
               RestoreActiveSelection, CommitParked, RestoreParked, SwallowPointer, PassPointer, Park, Abandon>
      value;

  // True for the seven actions that change the document.
  bool mutatesDocument() const;
  bool operator==(const DictationTransactionAction&) const = default;
};

class DictationTransaction {
 public:
  explicit DictationTransaction(DictationTargetSnapshot target) : target_(std::move(target)) {}

  // Takes one event and returns the actions to apply, in order (at most one).
  std::vector<DictationTransactionAction> handle(const DictationTransactionEvent& event);

  const DictationTargetSnapshot& target() const { return target_; }
  const DictationTransactionPhase& phase() const { return phase_; }
  bool hasPreviewed() const { return hasPreviewed_; }
  const std::optional<CommittedPartial>& committedPartial() const { return committedPartial_; }
  bool operator==(const DictationTransaction&) const = default;

 private:
  DictationTargetSnapshot target_;
  DictationTransactionPhase phase_{DictationTransactionPhase::Active{}};
  std::string latestTranscript_;
  bool hasPreviewed_ = false;
  std::optional<CommittedPartial> committedPartial_;
};

}  // namespace tamsel::ime_model
