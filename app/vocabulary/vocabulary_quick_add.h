#pragma once
// VocabularyQuickAdd: puts the text selected in any application into the personal vocabulary, from
// the keyboard shortcut (the hotkey monitor's hook) or the session-bus entry ("Tamsel
// add-to-vocabulary"). The text is tidied (white space runs made single spaces, white space and
// punctuation trimmed from both ends), refused beyond 48 characters or 6 words, and added through
// the vocabulary document; one "VOCAB: …" line is logged (the word redacted) and a notice beside the
// selection says how it went, with buttons on to the word's editor, recording it, or a clone.
// Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/capture/field/atspi_geometry.h"
#include "app/settings/settings_navigator.h"
#include "app/indicator/indicator_controllers.h"
#include "app/state/pages_opener.h"
#include "engine/vocabulary/dictation_vocabulary.h"
#include "platform/async/async.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"

namespace tamsel::app::vocabulary {

class VocabularyQuickAdd {
 public:
  static constexpr std::size_t maxCharacters = 48;
  static constexpr std::size_t maxWords = 6;

  struct Outcome {
    enum class Kind { added, alreadyThere, tooLong, nothingSelected, notSaved };
    Kind kind;
    std::string word;  // for added and alreadyThere
    bool operator==(const Outcome&) const = default;
  };
  struct Environment {
    engine::vocabulary::DictationVocabulary& vocabulary;
    std::function<void(const std::string&)> log;          // one line for the "APP" text log
    std::function<std::string(std::string_view)> redact;  // a word as log lines show it
    // The frontmost application's selection (axFrontmostSelection).
    std::function<platform::async::Async<std::optional<field::AXSelection>>()> selection;
    // Whether a clone can be offered (clones on, a voice sample with its record), and starting one.
    std::function<bool()> cloneOffered;
    std::function<void(const std::string& word)> clone;
    SettingsNavigator& navigator;
    PagesOpener& pages;
    platform::async::Executor main;
    // The pointer's place in the anchors' space (the desktop's, y upwards); none: unknown.
    std::function<std::optional<NoticeAnchor>()> pointer = {};
  };

  explicit VocabularyQuickAdd(Environment environment) : environment_(std::move(environment)) {}

  // Set once the status item exists; until then outcomes are logged but not shown.
  void setIndicator(DictationIndicatorController* indicator) { indicator_ = indicator; }

  // The shortcut's entry: reads the selection and adds it ("shortcut"); returns at once.
  void addSelection();
  // The session-bus entry ("Tamsel add-to-vocabulary TEXT"): adds `text`, its notice beside the
  // frontmost selection or caret where the accessibility tree tells it, else at the pointer (never
  // in a screen corner: the user looks where they selected or clicked); returns at once.
  void addText(std::string text, std::string_view source);
  // One attempt: `rect` is the selection's screen rectangle when known; `source` names the entry in
  // the log ("shortcut", "Service").
  void add(std::string_view text, std::optional<NoticeAnchor> rect, std::string_view source);
  static std::string normalise(std::string_view text);
  Outcome outcome(std::string_view text);
  // Opens the word on the vocabulary page, its editor recording at once when `record`.
  void open(const std::string& word, bool record);

 private:
  void show(const Outcome& outcome, const std::optional<NoticeAnchor>& rect);

  Environment environment_;
  DictationIndicatorController* indicator_ = nullptr;
  std::optional<platform::async::Task<void>> reading_;
};

}  // namespace tamsel::app::vocabulary
