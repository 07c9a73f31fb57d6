// The report flow without views: the step machine as one table of event sequences over a port that
// records what the flow asks of it, the cause step's filtering and enabling rule, the description
// of every cause, and the detail panes' offers.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/reports/views/report_flow.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::app::reports_views {
namespace {

using DictationReports::Dictation;
using DictationReports::Prepared;

Dictation recording(std::string id, std::string got) {
  Dictation d;
  d.id = std::move(id);
  d.folder = "/nonexistent/" + d.id;
  d.got = std::move(got);
  return d;
}

// Records every call as a line; preparation and sending answer when the test says.
struct RecordingPort : ReportFlowPort {
  std::vector<std::string> calls;
  std::vector<Dictation> folder;
  std::vector<std::string> languages{"English", "German"};
  std::vector<std::string> words{"Tamsel"};
  std::function<void(std::expected<Prepared, std::string>)> preparing;
  std::function<void(std::expected<std::string, std::string>)> sending;
  std::function<void(std::expected<DictationSessionID, std::string>)> starting;

  std::vector<Dictation> load() override {
    calls.push_back("load");
    return folder;
  }
  void remove(const Dictation& d) override {
    calls.push_back("remove " + d.id);
    std::erase_if(folder, [&](const Dictation& f) { return f.id == d.id; });
  }
  void saveExpected(std::string_view text, const Dictation& d) override { calls.push_back("expected " + d.id + " [" + std::string(text) + "]"); }
  void prepare(Dictation take, std::string note, std::function<void(std::expected<Prepared, std::string>)> done) override {
    calls.push_back("prepare " + take.id + " [" + note + "]");
    preparing = std::move(done);
  }
  void send(Prepared prepared, std::function<void(std::expected<std::string, std::string>)> done) override {
    calls.push_back("send " + prepared.note);
    sending = std::move(done);
  }
  void removePreviewFolder() override { calls.push_back("remove preview"); }
  void startDictation(std::function<void(std::expected<DictationSessionID, std::string>)> done) override {
    calls.push_back("start");
    starting = std::move(done);
  }
  void finishDictation(DictationSessionID) override { calls.push_back("finish"); }
  void log(std::string_view line) override { calls.push_back("log " + std::string(line)); }
  void alert() override { calls.push_back("alert"); }
  std::vector<std::string> selectedLanguages() override { return languages; }
  void addLanguage(std::string english) override {
    calls.push_back("add language " + english);
    languages.push_back(english);
  }
  std::vector<std::string> spellings() override { return words; }
  void addWord(std::string word) override {
    calls.push_back("add word " + word);
    words.push_back(word);
  }
};

// One flow over a recording port, a silent player and a test-driven clock.
struct FlowRig {
  Prepared preparedOf(const Dictation& take, std::string note) {
    Prepared p;
    p.dictations = {take};
    p.note = std::move(note);
    return p;
  }
  RecordingPort port;
  platform::NullAudioOutput output;
  platform::MainQueue main;
  platform::ManualClock clock;
  TakePlayer player{{.output = output, .main = main, .clock = clock, .alert = [] {}}};
  ReportFlow flow{port, player, ReportStep::reproduce, [](std::size_t) { return std::size_t{3}; }};
};

struct FlowTest : ::testing::Test, FlowRig {};

// One event of the table: what the user or the runtime does.
using Event = std::function<void(FlowRig&)>;
Event changed(std::vector<Dictation> folder) {
  return [folder](FlowRig& t) {
    t.port.folder = folder;
    t.flow.takeFinished();
  };
}
Event dictating(bool on) { return [on](FlowRig& t) { t.flow.dictatingChanged(on); }; }
Event markWrong = [](FlowRig& t) { t.flow.markWrong(); };
Event choose(ReportCause c) { return [c](FlowRig& t) { t.flow.choose(c); }; }
Event confirm = [](FlowRig& t) { t.flow.goToReview(); };
Event prepared = [](FlowRig& t) {
  auto done = std::exchange(t.port.preparing, nullptr);
  ASSERT_TRUE(done);
  done(t.preparedOf(*t.flow.take(), t.flow.description()));
};
Event prepareFails = [](FlowRig& t) { std::exchange(t.port.preparing, nullptr)(std::unexpected("No recording found for this report.")); };
Event send = [](FlowRig& t) { t.flow.send(); };
Event sent = [](FlowRig& t) { std::exchange(t.port.sending, nullptr)(std::string("r-42")); };
Event sendFails = [](FlowRig& t) {
  std::exchange(t.port.sending, nullptr)(std::unexpected("You’ve reached today’s report limit. Try again tomorrow."));
};

TEST_F(FlowTest, StepMachine) {
  const Dictation a = recording("d/a", "hello wrld"), b = recording("d/b", "older"), empty = recording("d/e", "");
  struct Case {
    const char* name;
    std::vector<Event> events;
    ReportStep step;
    std::vector<std::string> calls;
    std::optional<std::string> error = std::nullopt;
  };
  const std::vector<Case> cases{
      {"the newest recording is the take, older ones are deleted", {changed({a, b})}, ReportStep::reproduce, {"load", "remove d/b"}},
      {"an empty folder keeps no take", {changed({})}, ReportStep::reproduce, {"load"}},
      {"a new dictation deletes the take",
       {changed({a}), dictating(true), markWrong},
       ReportStep::reproduce,
       {"load", "remove d/a"}},
      {"marked wrong with words: the cause step",
       {changed({a}), markWrong},
       ReportStep::cause,
       {"load", "log REPORT: marked wrong (10 chars)"}},
      {"marked wrong while dictating: nothing", {changed({a}), dictating(true), dictating(false), markWrong}, ReportStep::reproduce,
       {"load", "remove d/a"}},
      {"nothing recognised goes straight to preparation, then review",
       {changed({empty}), markWrong, prepared},
       ReportStep::review,
       {"load", "expected d/e []", "prepare d/e [Nothing came out]", "log REPORT: marked wrong (empty)"}},
      {"a failed preparation stays and keeps its text",
       {changed({a}), markWrong, choose(ReportCause::tooSlow), confirm, prepareFails},
       ReportStep::cause,
       {"load", "log REPORT: marked wrong (10 chars)", "log REPORT: cause Too slow", "expected d/a []", "prepare d/a [Too slow]"},
       "No recording found for this report."},
      {"wrong words save the trimmed correction as expected",
       {changed({a}), markWrong, choose(ReportCause::wrongWords),
        [](FlowRig& t) { t.flow.setCorrected(" \nhello world\t\n"); }, confirm, prepared},
       ReportStep::review,
       {"load", "log REPORT: marked wrong (10 chars)", "log REPORT: cause Wrong words", "expected d/a [hello world]",
        "prepare d/a [Wrong words: you said “hello world”.]"}},
      {"a reports-changed notice past the reproduce step changes nothing",
       {changed({a}), markWrong, changed({b, a})},
       ReportStep::cause,
       {"load", "log REPORT: marked wrong (10 chars)"}},
      {"send success: the take and the preview go, the sent step follows",
       {changed({a}), markWrong, choose(ReportCause::punctuation), confirm, prepared, send, sent},
       ReportStep::sent,
       {"load", "log REPORT: marked wrong (10 chars)", "log REPORT: cause Punctuation", "expected d/a []", "prepare d/a [Punctuation]",
        "send Punctuation", "remove d/a", "remove preview", "log REPORT: sent report r-42"}},
      {"send failure keeps the report, a second press sends again, and a sent report is never sent twice",
       {changed({a}), markWrong, choose(ReportCause::punctuation), confirm, prepared, send, send, sendFails, send, sent, send},
       ReportStep::sent,
       {"load", "log REPORT: marked wrong (10 chars)", "log REPORT: cause Punctuation", "expected d/a []", "prepare d/a [Punctuation]",
        "send Punctuation", "log REPORT: send failed: You’ve reached today’s report limit. Try again tomorrow.", "send Punctuation",
        "remove d/a", "remove preview", "log REPORT: sent report r-42"}},
  };
  for (const Case& c : cases) {
    FlowRig t;
    t.player.stop();
    for (const Event& event : c.events) event(t);
    EXPECT_EQ(t.flow.step(), c.step) << c.name;
    EXPECT_EQ(t.port.calls, c.calls) << c.name;
    EXPECT_EQ(t.flow.error(), c.error) << c.name;
  }
}

TEST_F(FlowTest, FailedSendShowsTheErrorAndEnablesTheButtonAgain) {
  changed({recording("d/a", "x")})(*this);
  markWrong(*this);
  choose(ReportCause::somethingElse)(*this);
  confirm(*this);
  EXPECT_TRUE(flow.preparing());
  EXPECT_EQ(flow.mainButtonTitle(), "Preparing…");
  EXPECT_FALSE(flow.mainButtonEnabled());
  prepared(*this);
  send(*this);
  EXPECT_TRUE(flow.sending());
  sendFails(*this);
  EXPECT_FALSE(flow.sending());
  EXPECT_EQ(flow.error(), "You’ve reached today’s report limit. Try again tomorrow.");
  EXPECT_TRUE(flow.prepared().has_value()) << "the prepared report stays for a new attempt";
  EXPECT_EQ(flow.pun(), ReportFlow::puns()[3]);
}

TEST_F(FlowTest, MarkingWrongStopsThePlayback) {
  platform::testing::TempFolder folder{"report-flow"};
  Dictation take = recording("d/a", "hello");
  take.folder = folder.path();
  platform::testing::runCommand("sox -n -r 16000 -c 1 -b 16 '" + (folder.path() / "audio.wav").string() + "' synth 0.5 sine 300");
  changed({take})(*this);
  player.toggle(take.folder / "audio.wav");
  ASSERT_TRUE(player.playing());
  flow.markWrong();
  EXPECT_FALSE(player.playing());
  clock.advance(platform::Clock::durationOf(1));
}

TEST_F(FlowTest, MicButtonStartsAndFinishesOnlyItsOwnDictation) {
  flow.toggleMic();
  std::exchange(port.starting, nullptr)(std::unexpected("the model is not ready"));
  EXPECT_FALSE(flow.managedSession());
  EXPECT_EQ(flow.micRefusal(), "the model is not ready") << "kept for the window to say";
  flow.toggleMic();
  std::exchange(port.starting, nullptr)(DictationSessionID{});
  EXPECT_FALSE(flow.micRefusal()) << "a start clears it";
  flow.dictatingChanged(true);
  ASSERT_TRUE(flow.managedSession());
  flow.toggleMic();
  flow.dictatingChanged(false);
  EXPECT_FALSE(flow.managedSession()) << "the end of any dictation forgets it";
  flow.dictatingChanged(true);  // with the dictation key
  flow.toggleMic();
  EXPECT_EQ(port.calls, (std::vector<std::string>{"start", "log REPORT: could not start a dictation from the mic button: the model is not ready",
                                                  "alert", "start", "finish"}));
}

TEST_F(FlowTest, CauseFilterHighlightAndMainButton) {
  using C = ReportCause;
  struct Case {
    std::string filter;
    std::vector<C> listed;
  };
  const std::vector<Case> cases{{"", {allReportCauses.begin(), allReportCauses.end()}},
                                {"  \t", {allReportCauses.begin(), allReportCauses.end()}},
                                {"lang", {C::wrongLanguage}},
                                {"  LANG ", {C::wrongLanguage}},
                                {"wrong w", {C::wrongWords}},
                                {"wrong", {C::wrongLanguage, C::wrongWords}},
                                {"o", {C::wrongLanguage, C::nothingCameOut, C::wrongWords, C::punctuation, C::tooSlow, C::somethingElse}},
                                {"zzz", {}}};
  for (const Case& c : cases) {
    flow.setCauseFilter(c.filter);
    EXPECT_EQ(flow.filteredCauses(), c.listed) << c.filter;
  }
  flow.setCauseFilter(" LaNg");
  EXPECT_EQ(flow.highlighted("Wrong language"), (ReportFlow::Highlight{"Wrong ", "lang", "uage"}));
  flow.setCauseFilter("  ");
  EXPECT_EQ(flow.highlighted("Too slow"), (ReportFlow::Highlight{"Too slow", "", ""}));
  EXPECT_EQ(flow.languagesLine(), "English, Deutsch");

  flow.setCauseFilter("wrong");
  flow.causeReturn();
  EXPECT_FALSE(flow.cause()) << "Return with two listed does nothing";
  EXPECT_FALSE(flow.mainButtonEnabled());
  flow.setCauseFilter("lang");
  flow.causeReturn();
  EXPECT_EQ(flow.cause(), C::wrongLanguage);
  EXPECT_EQ(flow.causeFilter(), "");
  EXPECT_FALSE(flow.mainButtonEnabled()) << "a language must be picked";
  flow.pickLanguage("German");
  EXPECT_TRUE(flow.mainButtonEnabled());
  flow.clearCause();
  EXPECT_FALSE(flow.mainButtonEnabled());
  EXPECT_EQ(flow.meantLanguage(), "German") << "the answers are kept";
  for (C cause : {C::nothingCameOut, C::wrongWords, C::punctuation, C::tooSlow, C::somethingElse}) {
    flow.choose(cause);
    EXPECT_TRUE(flow.mainButtonEnabled()) << rawValue(cause);
  }
  EXPECT_EQ(parseReportCause("Too slow"), C::tooSlow);
  EXPECT_EQ(parseReportCause("too slow"), std::nullopt);
}

TEST_F(FlowTest, DescriptionOfEveryCause) {
  using C = ReportCause;
  struct Case {
    std::optional<C> cause;
    std::function<void(ReportFlow&)> detail;
    std::string text;
  };
  auto none = [](ReportFlow&) {};
  const std::vector<Case> cases{
      {std::nullopt, none, ""},
      {C::wrongLanguage, none, "Wrong language: you meant to speak another language."},
      {C::wrongLanguage, [](ReportFlow& f) { f.pickLanguage("German"); }, "Wrong language: you meant to speak Deutsch."},
      {C::nothingCameOut, none, "Nothing came out"},
      {C::wrongWords, [](ReportFlow& f) { f.setCorrected("  one  two \n"); }, "Wrong words: you said “one  two”."},
      {C::wrongWords, [](ReportFlow& f) { f.setCorrected(" \n "); }, "Wrong words: you said “”."},
      {C::punctuation, none, "Punctuation"},
      {C::tooSlow, none, "Too slow"},
      {C::somethingElse, none, "Something else"},
      {C::somethingElse, [](ReportFlow& f) { f.setOtherNote(" \t "); }, "Something else"},
      {C::somethingElse, [](ReportFlow& f) { f.setOtherNote("\tit beeped twice "); }, "Something else: it beeped twice"},
  };
  for (const Case& c : cases) {
    FlowRig t;
    if (c.cause) t.flow.choose(*c.cause);
    c.detail(t.flow);
    EXPECT_EQ(t.flow.description(), c.text);
  }
}

TEST_F(FlowTest, LanguagePaneListsAndOffers) {
  auto english = [](const std::vector<LanguageInfo>& list) {
    std::vector<std::string> out;
    for (const auto& info : list) out.push_back(info.english);
    return out;
  };
  const auto all = flow.matchingLanguages();
  ASSERT_EQ(all.size(), LanguageCatalog::all().size());
  EXPECT_EQ(english({all.begin(), all.begin() + 2}), (std::vector<std::string>{"English", "German"}));
  flow.setLanguageFilter(" de");
  EXPECT_EQ(english(flow.matchingLanguages()), (std::vector<std::string>{"German"})) << "endonym and code match, listed once";
  flow.languageReturn();
  EXPECT_EQ(flow.meantLanguage(), "German");
  EXPECT_EQ(flow.languageOffer(), std::nullopt) << "already one of the user's languages";
  flow.setLanguageFilter("zzz");
  EXPECT_TRUE(flow.matchingLanguages().empty());
  flow.languageReturn();
  EXPECT_EQ(flow.meantLanguage(), "German");

  flow.pickLanguage("French");
  EXPECT_EQ(flow.languageOffer(), (ReportFlow::Offer{"Français", false}));
  flow.addMeantLanguage();
  EXPECT_EQ(flow.languageOffer(), (ReportFlow::Offer{"Français", true}));
  EXPECT_EQ(port.languages.back(), "French");
  flow.pickLanguage("french");
  EXPECT_EQ(flow.languageOffer(), std::nullopt) << "compared ignoring case, and picking again clears the confirmation";
  EXPECT_EQ(port.calls, (std::vector<std::string>{"add language French", "log REPORT: added French to the languages"}));
}

TEST_F(FlowTest, WordPaneOffersTheFirstUnknownInsertedWord) {
  changed({recording("d/a", "I like cats")})(*this);
  markWrong(*this);
  EXPECT_EQ(flow.corrected(), "I like cats");
  EXPECT_EQ(flow.wordOffer(), std::nullopt) << "the take's own text inserts nothing";
  flow.setCorrected("I like tamsel, cats");
  EXPECT_EQ(flow.wordOffer(), std::nullopt) << "the comma is trimmed and case ignored";
  flow.setCorrected("I like (Pellwick) big cats");
  EXPECT_EQ(flow.wordOffer(), (ReportFlow::Offer{"Pellwick", false}));
  flow.addOfferedWord();
  EXPECT_EQ(flow.wordOffer(), (ReportFlow::Offer{"big", false})) << "a new unknown word gets its own offer";
  flow.setCorrected("I like Pellwick cats");
  EXPECT_EQ(flow.wordOffer(), (ReportFlow::Offer{"Pellwick", true}));
  EXPECT_EQ(port.words.back(), "Pellwick");

  FlowRig noTake;
  noTake.flow.setCorrected("... hello Tamsel");
  EXPECT_EQ(noTake.flow.newWord(), "hello") << "without a take the whole correction counts as inserted";
}

}  // namespace
}  // namespace tamsel::app::reports_views
