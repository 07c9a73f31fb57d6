#include "ime-model/text/dictation_transaction.h"

namespace tamsel::ime_model {

bool DictationTransactionAction::mutatesDocument() const {
  return !(std::holds_alternative<SwallowPointer>(value) || std::holds_alternative<PassPointer>(value) ||
           std::holds_alternative<Park>(value) || std::holds_alternative<Abandon>(value));
}

std::vector<DictationTransactionAction> DictationTransaction::handle(const DictationTransactionEvent& event) {
  using Phase = DictationTransactionPhase;
  using Action = DictationTransactionAction;
  using Event = DictationTransactionEvent;
  std::vector<Action> actions;
  if (phase_.is<Phase::Completed>()) return actions;
  const bool active = phase_.is<Phase::Active>();
  const bool parked = phase_.is<Phase::Parked>();

  if (const auto* hypothesis = std::get_if<Event::Hypothesis>(&event.value)) {
    latestTranscript_ = hypothesis->text;
    if (active && !hypothesis->text.empty()) {
      if (hasPreviewed_) {
        actions.push_back({Action::UpdateActivePreview{hypothesis->text}});
      } else {
        actions.push_back({Action::PreviewReplacingOriginal{target_.selection, hypothesis->text}});
        hasPreviewed_ = true;
      }
    }
  } else if (const auto* pointer = std::get_if<Event::PointerDown>(&event.value)) {
    if (active && pointer->target == DictationPointerTarget::originalEditor) {
      actions.push_back({Action::SwallowPointer{}});
    } else {
      actions.push_back({Action::PassPointer{}});
    }
  } else if (const auto* deactivated = std::get_if<Event::RouteDeactivated>(&event.value)) {
    if (active) {
      phase_ = {Phase::Parked{}};
      committedPartial_ = deactivated->committed;
      actions.push_back({Action::Park{}});
    }
  } else if (const auto* candidate = std::get_if<Event::FocusCandidate>(&event.value)) {
    const bool match = candidate->identity == target_.identity && candidate->anchorMatches;
    if (!match || active) return actions;
    if (parked) {
      phase_ = {Phase::Active{}};
      if (committedPartial_) {
        actions.push_back({Action::ResumeReplacingCommitted{*committedPartial_, latestTranscript_}});
      } else if (!latestTranscript_.empty()) {
        actions.push_back({Action::PreviewReplacingOriginal{target_.selection, latestTranscript_}});
        hasPreviewed_ = true;
      }
    } else {
      const auto& intent = std::get<Phase::AwaitingOriginalTarget>(phase_.value).intent;
      if (const auto* commit = std::get_if<DictationTerminalIntent::Commit>(&intent.value)) {
        actions.push_back({Action::CommitParked{committedPartial_, commit->finalText}});
      } else {
        actions.push_back({Action::RestoreParked{committedPartial_, target_.selection, target_.selectedText}});
      }
      phase_ = {Phase::Completed{}};
    }
  } else if (const auto* commit = std::get_if<Event::Commit>(&event.value)) {
    if (active) {
      phase_ = {Phase::Completed{}};
      actions.push_back({Action::CommitActive{commit->finalText}});
    } else if (parked) {
      phase_ = {Phase::AwaitingOriginalTarget{{DictationTerminalIntent::Commit{commit->finalText}}}};
    }
  } else if (std::holds_alternative<Event::Cancel>(event.value)) {
    if (active) {
      phase_ = {Phase::Completed{}};
      if (hasPreviewed_) actions.push_back({Action::RestoreActiveSelection{target_.selection, target_.selectedText}});
    } else if (parked) {
      phase_ = {Phase::AwaitingOriginalTarget{{DictationTerminalIntent::Cancel{}}}};
    }
  } else {
    phase_ = {Phase::Completed{}};
    actions.push_back({Action::Abandon{}});
  }
  return actions;
}

}  // namespace tamsel::ime_model
