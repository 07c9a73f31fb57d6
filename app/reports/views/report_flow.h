#pragma once
// ReportFlow: the report window's state and step machine, without any view. The user dictates on
// the reproduce step until the problem recurs; the newest report recording becomes the take (older
// ones are deleted, and a new dictation deletes the take); marking it wrong leads to the cause step,
// or, with nothing recognised, straight to the preparation; the cause step's main button prepares
// the report (the review step follows on success); the review step sends it (the sent step follows
// on success). No step leads back, and a failed preparation or send leaves the step as it was,
// with the error's text in `error`. One send runs at a time and a sent report is never sent again.
//
// Everything outside the flow goes through ReportFlowPort: the report folder, preparation and
// sending (both finish on the main queue), the managed dictation, the text log, the user's
// languages and vocabulary. The view observes `changes()`. Main thread.
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/reports/dictation_reports.h"
#include "app/reports/views/report_cause.h"
#include "app/reports/views/take_player.h"
#include "app/runtime/dictation_session.h"
#include "app/settings/language_catalog.h"
#include "platform/async/change_signal.h"

namespace tamsel::app::reports_views {

enum class ReportStep { reproduce, cause, review, sent };

class ReportFlowPort {
 public:
  virtual ~ReportFlowPort() = default;
  // The report folder.
  virtual std::vector<DictationReports::Dictation> load() = 0;
  virtual void remove(const DictationReports::Dictation& dictation) = 0;
  virtual void saveExpected(std::string_view text, const DictationReports::Dictation& dictation) = 0;
  // Packages the take with the note (and the report's About record and log, read by the port) away
  // from the main thread; `done` runs on the main queue with the report or the error's text.
  virtual void prepare(DictationReports::Dictation take, std::string note,
                       std::function<void(std::expected<DictationReports::Prepared, std::string>)> done) = 0;
  // Sends to the report service; `done` on the main queue with the report's id or the error's text.
  virtual void send(DictationReports::Prepared prepared, std::function<void(std::expected<std::string, std::string>)> done) = 0;
  // Removes the preview folder the preparation wrote; a failure is ignored.
  virtual void removePreviewFolder() = 0;
  // The managed dictation of the microphone button; `done` on the main queue.
  virtual void startDictation(std::function<void(std::expected<DictationSessionID, std::string>)> done) = 0;
  virtual void finishDictation(DictationSessionID id) = 0;
  // The text log (prefix "APP") and the system alert sound.
  virtual void log(std::string_view line) = 0;
  virtual void alert() = 0;
  // The user's dictation languages (English names), and adding one to them.
  virtual std::vector<std::string> selectedLanguages() = 0;
  virtual void addLanguage(std::string english) = 0;
  // The personal vocabulary's spellings, and adding a word to it.
  virtual std::vector<std::string> spellings() = 0;
  virtual void addWord(std::string word) = 0;
};

// What changed, for the view to bring itself in line: the step, the take, the cause step's answers,
// a running preparation or send (and its error).
enum class FlowChange { step, take, answers, progress };

class ReportFlow {
 public:
  // The thank-you lines of the sent step, one drawn when the flow is made and after each send.
  static const std::vector<std::string>& puns();

  // `draw(n)` picks a number below n (the system's random generator in the window).
  ReportFlow(ReportFlowPort& port, TakePlayer& player, ReportStep initialStep, std::function<std::size_t(std::size_t)> draw);

  platform::ChangeSignal<FlowChange>& changes() { return changes_; }
  ReportStep step() const { return step_; }
  const std::optional<DictationReports::Dictation>& take() const { return take_; }
  const std::string& areaText() const { return areaText_; }
  void setAreaText(std::string text) { areaText_ = std::move(text); }
  const std::optional<DictationSessionID>& managedSession() const { return managedSession_; }
  bool dictating() const { return dictating_; }

  // Reproduce step.
  // A report recording has been written: on the reproduce step the newest becomes the take.
  void takeFinished();
  // The runtime's dictation state: a dictation starting on the reproduce step discards the take;
  // the end of any dictation forgets the managed session.
  void dictatingChanged(bool dictating);
  bool askWrong() const { return take_.has_value() && !dictating_; }
  void markWrong();
  // The microphone button: finishes the dictation it started, or starts one (the view first puts
  // the focus on the area).
  void toggleMic();
  // Why the microphone button's last start was refused, until a dictation starts.
  const std::optional<std::string>& micRefusal() const { return micRefusal_; }
  // Saves the expected text and prepares the report; the review step follows on success.
  void goToReview();

  // Cause step.
  const std::optional<ReportCause>& cause() const { return cause_; }
  const std::string& causeFilter() const { return causeFilter_; }
  void setCauseFilter(std::string text);
  std::vector<ReportCause> filteredCauses() const;
  // A title split around the filter's first case-insensitive occurrence (emphasised); all of it in
  // `before` when there is none.
  struct Highlight {
    std::string before, match, after;
    bool operator==(const Highlight&) const = default;
  };
  Highlight highlighted(std::string_view title) const;
  void choose(ReportCause cause);
  // Return in the cause field: chooses the only listed cause.
  void causeReturn();
  // The chip's click: back to the field and the full list; the answers are kept.
  void clearCause();
  std::string languagesLine() const;
  bool mainButtonEnabled() const;
  std::string mainButtonTitle() const { return preparing_ ? "Preparing…" : "Send report"; }
  // The one line of the cause step's answers that the report carries as its note.
  std::string description() const;

  // Cause detail panes.
  const std::optional<std::string>& meantLanguage() const { return meantLanguage_; }
  const std::string& languageFilter() const { return languageFilter_; }
  void setLanguageFilter(std::string text);
  std::vector<LanguageInfo> matchingLanguages() const;
  void pickLanguage(const std::string& english);
  void languageReturn();
  bool addedLanguage() const { return addedLanguage_; }
  struct Offer {
    std::string name;  // the language's endonym, or the word
    bool done;         // the confirmation without button
    bool operator==(const Offer&) const = default;
  };
  std::optional<Offer> languageOffer() const;
  void addMeantLanguage();
  const std::string& corrected() const { return corrected_; }
  void setCorrected(std::string text);
  std::optional<std::string> newWord() const;
  std::optional<Offer> wordOffer() const;
  void addOfferedWord();
  const std::optional<std::string>& addedWord() const { return addedWord_; }
  const std::string& otherNote() const { return otherNote_; }
  void setOtherNote(std::string text);

  // Review and sent steps.
  const std::optional<DictationReports::Prepared>& prepared() const { return prepared_; }
  bool preparing() const { return preparing_; }
  bool sending() const { return sending_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::string& pun() const { return pun_; }
  void send();

 private:
  void setStep(ReportStep step);

  ReportFlowPort& port_;
  TakePlayer& player_;
  std::function<std::size_t(std::size_t)> draw_;
  platform::ChangeSignal<FlowChange> changes_;
  ReportStep step_;
  std::string areaText_;
  std::optional<DictationReports::Dictation> take_;
  std::optional<DictationSessionID> managedSession_;
  bool dictating_ = false;
  std::optional<std::string> micRefusal_;
  std::optional<ReportCause> cause_;
  std::string causeFilter_;
  std::optional<std::string> meantLanguage_;
  std::string languageFilter_;
  bool addedLanguage_ = false;
  std::string corrected_;
  std::optional<std::string> addedWord_;
  std::string otherNote_;
  std::optional<DictationReports::Prepared> prepared_;
  bool preparing_ = false;
  bool sending_ = false;
  std::optional<std::string> error_;
  std::string pun_;
  // Callbacks of the port hold this weakly: a preparation or send may end after the window closed.
  std::shared_ptr<ReportFlow*> self_;
};

}  // namespace tamsel::app::reports_views
