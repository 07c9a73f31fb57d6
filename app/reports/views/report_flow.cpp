#include "app/reports/views/report_flow.h"

#include <algorithm>
#include <memory>
#include <set>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/reports/views/word_diff.h"

namespace tamsel::app::reports_views {

namespace {

std::u32string scalars(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u32string out;
  for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(unicode.char32At(i)));
  return out;
}

std::string utf8(std::u32string_view text) {
  icu::UnicodeString unicode;
  for (char32_t c : text) unicode.append(static_cast<UChar32>(c));
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// Simple (one to one) lower-casing, so that positions in the lowered text are positions in the text.
std::u32string lowered(std::u32string text) {
  for (char32_t& c : text) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return text;
}

std::u32string trimmedBy(std::u32string text, bool (*strip)(char32_t)) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && strip(text[begin])) ++begin;
  while (end > begin && strip(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool spaceOrTab(char32_t c) { return c == U' ' || c == U'\t'; }
bool whiteSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool punctuation(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

// The filter texts: spaces and tabs trimmed, lower-cased.
std::u32string query(std::string_view text) { return lowered(trimmedBy(scalars(text), spaceOrTab)); }
std::string trimmedWhiteSpace(std::string_view text) { return utf8(trimmedBy(scalars(text), whiteSpace)); }

bool startsWith(const std::u32string& text, const std::u32string& prefix) { return text.starts_with(prefix); }

std::string lowerUTF8(std::string_view text) { return utf8(lowered(scalars(text))); }

}  // namespace

const std::vector<std::string>& ReportFlow::puns() {
  static const std::vector<std::string> lines{
      "We’ll bee right on it.",        "That’ll keep us buzzy.",
      "For a better tamsel.",          "Thanks for the honest update.",
      "Feedback is our love language.", "Appreciate you being vocal about this.",
      "Your voice has been heard.",     "For the good of the hive.",
      "We’ll bee in touch.",           "Together, better will we bee."};
  return lines;
}

ReportFlow::ReportFlow(ReportFlowPort& port, TakePlayer& player, ReportStep initialStep, std::function<std::size_t(std::size_t)> draw)
    : port_(port), player_(player), draw_(std::move(draw)), step_(initialStep), self_(std::make_shared<ReportFlow*>(this)) {
  pun_ = puns()[draw_(puns().size()) % puns().size()];
}

void ReportFlow::setStep(ReportStep step) {
  step_ = step;
  changes_.tell(FlowChange::step);
}

// Reproduce step -------------------------------------------------------------------------------

void ReportFlow::takeFinished() {
  if (step_ != ReportStep::reproduce) return;
  auto recordings = port_.load();
  if (recordings.empty()) return;
  for (std::size_t i = 1; i < recordings.size(); ++i) port_.remove(recordings[i]);
  take_ = std::move(recordings.front());
  changes_.tell(FlowChange::take);
}

void ReportFlow::dictatingChanged(bool dictating) {
  if (dictating == dictating_) return;
  dictating_ = dictating;
  if (dictating) micRefusal_.reset();
  if (dictating && step_ == ReportStep::reproduce) {
    if (take_) port_.remove(*take_);
    take_.reset();
    areaText_.clear();
  }
  if (!dictating) managedSession_.reset();
  changes_.tell(FlowChange::take);
}

void ReportFlow::markWrong() {
  if (!take_ || step_ != ReportStep::reproduce) return;
  player_.stop();
  corrected_ = take_->got;
  const std::string count = take_->got.empty() ? "empty" : std::to_string(scalars(take_->got).size()) + " chars";
  if (take_->got.empty()) {
    cause_ = ReportCause::nothingCameOut;
    goToReview();
  } else {
    setStep(ReportStep::cause);
  }
  port_.log("REPORT: marked wrong (" + count + ")");
}

void ReportFlow::toggleMic() {
  if (dictating_) {
    if (managedSession_) port_.finishDictation(*managedSession_);
    return;
  }
  std::weak_ptr<ReportFlow*> weak = self_;
  port_.startDictation([weak](std::expected<DictationSessionID, std::string> started) {
    auto self = weak.lock();
    if (!self) return;
    ReportFlow& flow = **self;
    if (started) {
      flow.managedSession_ = *started;
      flow.micRefusal_.reset();
    } else {
      flow.port_.log("REPORT: could not start a dictation from the mic button: " + started.error());
      flow.port_.alert();
      flow.micRefusal_ = started.error();
    }
    flow.changes_.tell(FlowChange::take);
  });
}

void ReportFlow::goToReview() {
  if (!take_ || preparing_) return;
  DictationReports::Dictation copy = *take_;
  copy.expected = cause_ == ReportCause::wrongWords ? trimmedWhiteSpace(corrected_) : std::string();
  port_.saveExpected(copy.expected, copy);
  preparing_ = true;
  error_.reset();
  changes_.tell(FlowChange::progress);
  std::weak_ptr<ReportFlow*> weak = self_;
  port_.prepare(std::move(copy), description(), [weak](std::expected<DictationReports::Prepared, std::string> prepared) {
    auto self = weak.lock();
    if (!self) return;
    ReportFlow& flow = **self;
    flow.preparing_ = false;
    if (!prepared) {
      flow.error_ = prepared.error();
      flow.changes_.tell(FlowChange::progress);
      return;
    }
    flow.prepared_ = std::move(*prepared);
    flow.changes_.tell(FlowChange::progress);
    flow.setStep(ReportStep::review);
  });
}

// Cause step -----------------------------------------------------------------------------------

void ReportFlow::setCauseFilter(std::string text) {
  causeFilter_ = std::move(text);
  changes_.tell(FlowChange::answers);
}

std::vector<ReportCause> ReportFlow::filteredCauses() const {
  const std::u32string q = query(causeFilter_);
  std::vector<ReportCause> out;
  for (ReportCause cause : allReportCauses)
    if (q.empty() || lowered(scalars(title(cause))).find(q) != std::u32string::npos) out.push_back(cause);
  return out;
}

ReportFlow::Highlight ReportFlow::highlighted(std::string_view text) const {
  const std::u32string filter = trimmedBy(scalars(causeFilter_), spaceOrTab);
  const std::u32string whole = scalars(text);
  const std::size_t at = filter.empty() ? std::u32string::npos : lowered(whole).find(lowered(filter));
  if (at == std::u32string::npos) return {std::string(text), {}, {}};
  return {utf8(whole.substr(0, at)), utf8(whole.substr(at, filter.size())), utf8(whole.substr(at + filter.size()))};
}

void ReportFlow::choose(ReportCause cause) {
  cause_ = cause;
  causeFilter_.clear();
  port_.log("REPORT: cause " + std::string(rawValue(cause)));
  changes_.tell(FlowChange::answers);
}

void ReportFlow::causeReturn() {
  const auto listed = filteredCauses();
  if (!cause_ && listed.size() == 1) choose(listed.front());
}

void ReportFlow::clearCause() {
  cause_.reset();
  causeFilter_.clear();
  changes_.tell(FlowChange::answers);
}

std::string ReportFlow::languagesLine() const {
  std::string out;
  for (const auto& value : port_.selectedLanguages()) out += (out.empty() ? "" : ", ") + LanguageCatalog::info(value).endonym;
  return out;
}

bool ReportFlow::mainButtonEnabled() const {
  if (!cause_ || preparing_) return false;
  return *cause_ != ReportCause::wrongLanguage || meantLanguage_.has_value();
}

std::string ReportFlow::description() const {
  if (!cause_) return {};
  switch (*cause_) {
    case ReportCause::wrongLanguage:
      return meantLanguage_ ? "Wrong language: you meant to speak " + LanguageCatalog::info(*meantLanguage_).endonym + "."
                            : "Wrong language: you meant to speak another language.";
    case ReportCause::wrongWords: return "Wrong words: you said “" + trimmedWhiteSpace(corrected_) + "”.";
    case ReportCause::somethingElse: {
      const std::string note = utf8(trimmedBy(scalars(otherNote_), spaceOrTab));
      return note.empty() ? "Something else" : "Something else: " + note;
    }
    default: return title(*cause_);
  }
}

// Cause detail panes ---------------------------------------------------------------------------

void ReportFlow::setLanguageFilter(std::string text) {
  languageFilter_ = std::move(text);
  changes_.tell(FlowChange::answers);
}

std::vector<LanguageInfo> ReportFlow::matchingLanguages() const {
  const std::u32string q = query(languageFilter_);
  std::vector<LanguageInfo> out;
  if (!q.empty()) {
    for (const LanguageInfo& info : LanguageCatalog::all())
      if (startsWith(lowered(scalars(info.endonym)), q) || startsWith(lowered(scalars(info.english)), q) ||
          lowered(scalars(info.code)) == q)
        out.push_back(info);
    return out;
  }
  for (const auto& value : port_.selectedLanguages()) out.push_back(LanguageCatalog::info(value));
  const std::size_t mine = out.size();
  for (const LanguageInfo& info : LanguageCatalog::all())
    if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(mine), info) == out.begin() + static_cast<std::ptrdiff_t>(mine))
      out.push_back(info);
  return out;
}

void ReportFlow::pickLanguage(const std::string& english) {
  meantLanguage_ = english;
  addedLanguage_ = false;
  changes_.tell(FlowChange::answers);
}

void ReportFlow::languageReturn() {
  const auto matching = matchingLanguages();
  if (matching.size() == 1) pickLanguage(matching.front().english);
}

std::optional<ReportFlow::Offer> ReportFlow::languageOffer() const {
  if (!meantLanguage_) return std::nullopt;
  const std::string meant = lowerUTF8(*meantLanguage_);
  const auto languages = port_.selectedLanguages();
  const bool mine = std::ranges::any_of(languages, [&](const std::string& value) { return lowerUTF8(value) == meant; });
  if (mine && !addedLanguage_) return std::nullopt;
  return Offer{LanguageCatalog::info(*meantLanguage_).endonym, addedLanguage_};
}

void ReportFlow::addMeantLanguage() {
  if (!meantLanguage_ || addedLanguage_) return;
  port_.addLanguage(*meantLanguage_);
  addedLanguage_ = true;
  port_.log("REPORT: added " + *meantLanguage_ + " to the languages");
  changes_.tell(FlowChange::answers);
}

void ReportFlow::setCorrected(std::string text) {
  corrected_ = std::move(text);
  changes_.tell(FlowChange::answers);
}

std::optional<std::string> ReportFlow::newWord() const {
  std::set<std::string> known;
  for (const auto& spelling : port_.spellings()) known.insert(lowerUTF8(spelling));
  for (const auto& word : WordDiff::inserted(take_ ? take_->got : std::string(), corrected_)) {
    const std::u32string bare = trimmedBy(scalars(word), punctuation);
    if (bare.empty()) continue;
    if (!known.contains(utf8(lowered(bare)))) return utf8(bare);
  }
  return std::nullopt;
}

std::optional<ReportFlow::Offer> ReportFlow::wordOffer() const {
  const auto word = newWord();
  const auto& w = word ? word : addedWord_;
  if (!w) return std::nullopt;
  return Offer{*w, addedWord_ == w};
}

void ReportFlow::addOfferedWord() {
  const auto offer = wordOffer();
  if (!offer || offer->done) return;
  port_.addWord(offer->name);
  addedWord_ = offer->name;
  port_.log("REPORT: added a word to the vocabulary, with the report's take");
  changes_.tell(FlowChange::answers);
}

void ReportFlow::setOtherNote(std::string text) {
  otherNote_ = std::move(text);
  changes_.tell(FlowChange::answers);
}

// Review and sent steps ------------------------------------------------------------------------

void ReportFlow::send() {
  if (!prepared_ || sending_ || step_ != ReportStep::review) return;
  sending_ = true;
  error_.reset();
  player_.stop();
  changes_.tell(FlowChange::progress);
  std::weak_ptr<ReportFlow*> weak = self_;
  port_.send(*prepared_, [weak](std::expected<std::string, std::string> sent) {
    auto self = weak.lock();
    if (!self) return;
    ReportFlow& flow = **self;
    flow.sending_ = false;
    if (!sent) {
      flow.error_ = sent.error();
      flow.port_.log("REPORT: send failed: " + sent.error());
      flow.changes_.tell(FlowChange::progress);
      return;
    }
    for (const auto& dictation : flow.prepared_->dictations) flow.port_.remove(dictation);
    flow.port_.removePreviewFolder();
    flow.port_.log("REPORT: sent report " + *sent);
    flow.pun_ = puns()[flow.draw_(puns().size()) % puns().size()];
    flow.changes_.tell(FlowChange::progress);
    flow.setStep(ReportStep::sent);
  });
}

}  // namespace tamsel::app::reports_views
