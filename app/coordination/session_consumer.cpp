// Session: the transcript consumer, which shows each new partial as marked text and hands the final
// text to the route's terminal operation.
#include "app/coordination/session.h"
#include "app/coordination/stable_word_freezer.h"

#include <string_view>

namespace tamsel::app::coordination {

using capture::TranscriptEvent;
using platform::async::Async;

namespace {

std::size_t wordCount(std::string_view text) {
  std::size_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\t' || c == '\n';
    words += !space && !inWord;
    inWord = !space;
  }
  return words;
}

}  // namespace

// The consumer's loop state: the freezer, the last text shown and its count of words.
struct Session::ConsumerState {
  bool commitOnly = false;
  StableWordFreezer freezer{0.5};
  capture::LiveText lastShown;
  std::size_t wordsHeard = 0;
};

Async<void> Session::consume(bool commitOnly) {
  co_await enter();
  auto ch2 = ch2_;
  ConsumerState state;
  state.commitOnly = commitOnly;
  while (co_await ch2->stream().next()) {
    auto events = ch2->drain();
    if (co_await consumeEvents(std::move(events), state)) co_return;
  }
  auto rest = ch2->drain();
  co_await consumeEvents(std::move(rest), state);
}

Async<bool> Session::consumeEvents(std::vector<TranscriptEvent> events, ConsumerState& state) {
  co_await enter();
  for (auto& event : events) {
    // Once a tear-down began, the session is going away: no marked text (a held continuation's
    // would land in its predecessor's field) and no terminal operation may start for it.
    if (tearingDown_) co_return true;
    if (auto* partial = std::get_if<TranscriptEvent::Partial>(&event.value)) {
      capture::LiveText shown = partial->text;
      if (state.commitOnly) shown = state.freezer.apply(partial->text, uptimeSeconds());
      if (shown == state.lastShown) continue;
      state.lastShown = shown;
      textSnapshot_->set(shown);
      // How far the speech has been heard, in the log without its words: what a field shows, even
      // where no field shows anything (a secure one, an input method gone).
      if (const auto words = wordCount(shown.text); words != state.wordsHeard) {
        state.wordsHeard = words;
        services_.logs.write("SESSION heard: id=" + shortID(id_) + " words=" + std::to_string(words));
      }
      if (owesText_) journalAwaiting(shown.text);  // released: what is decoded now is owed to the field
      if (shouldRenderMarkedText_ && !presentationHeld_) {
        co_await textPresentation_->setMarkedText(shown, animationBudgetMs_);
        if (!shown.text.empty() && !didSendNonEmptyMarkedText_) {
          didSendNonEmptyMarkedText_ = true;
          if (onFirstNonEmptyMarkedText_) onFirstNonEmptyMarkedText_(id_);
        }
      }
    } else if (auto* done = std::get_if<TranscriptEvent::Done>(&event.value)) {
      std::string finalText = done->text;
      if (finalText.empty()) finalText = state.lastShown.text;
      if (state.commitOnly) finalText = state.freezer.aligned(finalText);  // the words committed early stay as they were
      diag_->update([&](SessionDiag::Snapshot& s) { s.finalText = finalText; });
      textSnapshot_->set(capture::LiveText{finalText, state.lastShown.frozenUTF16});
      shouldRenderMarkedText_ = false;
      const capture::EndMode mode = done->mode;
      co_await finishIME(std::move(finalText), mode);
      co_return true;
    } else {
      services_.logs.write("SESSION: aborting dictation — engine error: " + std::get<TranscriptEvent::Error>(event.value).message);
      shouldRenderMarkedText_ = false;
      std::string shown = state.lastShown.text;
      co_await finishIME(std::move(shown), capture::EndMode::cancel());
      co_return true;
    }
  }
  co_return false;
}

}  // namespace tamsel::app::coordination
