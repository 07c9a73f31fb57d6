// The whole report window offscreen, over a scripted state and the loopback report service: a take
// dictated into the window, marked wrong with X, the wrong-words cause with its diff, the review
// with its files and preview, a send refused for the daily limit and a send that succeeds, then
// Return closes the window. One snapshot per step and detail pane, with widget-tree checks.
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "app/main_window/scratch_text_view.h"
#include "app/reports/views/dictation_report_window.h"
#include "app/reports/views/report_controls.h"
#include "app/reports/views/reproduce_step.h"
#include "app/reports/views/review_step.h"
#include "app/reports/views/take_views.h"
#include "app/reports/views/word_diff_text.h"
#include "app/state/tests/state_test_support.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/window_palette.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/http/http_client.h"
#include "platform/http/testing/https_test_server.h"
#include "platform/testing/run_command.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::reports_views {
namespace {

namespace fs = std::filesystem;
namespace ui = platform::ui::testing;
using json = nlohmann::json;
using platform::testing::HttpsTestServer;

struct ReportWindowTest : testing::StateFixture {
  ReportWindowTest() {
    ui::app();
    setenv("NO_PROXY", "*", 1);  // loopback only
    setenv("no_proxy", "*", 1);
  }
  ~ReportWindowTest() override {
    DictationReportWindow::shared().reset();
    ui::settle();
  }

  // The window over this fixture's folders, log, client and vocabulary, sending to `service`.
  void configure(DictationReports::ReportService service) {
    DictationReportWindow::shared().configure({.center = notifications,
                                               .main = driven.main,
                                               .output = output,
                                               .clock = clock,
                                               .sources = {.reportFolder = reports,
                                                           .previewFolder = [this]() -> std::expected<fs::path, std::string> { return preview; },
                                                           .logFile = logFile,
                                                           .service = std::move(service),
                                                           .client = client,
                                                           .sent = sent,
                                                           .textLog = [this](std::string_view line) { lines.emplace_back(line); },
                                                           .spellings = [this] { return vocabulary; },
                                                           .addWord = [this](std::string word) { vocabulary.push_back(word); }},
                                               .draw = [](std::size_t) { return std::size_t{6}; }});
  }
  // What the recorder leaves for one dictation of the window's area.
  void recordTake(const std::string& name, const std::string& text) {
    const fs::path at = reports / "2026-12-19" / name;
    fs::create_directories(at);
    std::ofstream(at / "events.jsonl") << json{{"kind", "final"}, {"transcript", text}, {"audio", 0.5}}.dump() << "\n"
                                       << json{{"kind", "inserted"}, {"text", text}, {"mode", "commit"}}.dump() << "\n";
    platform::testing::runCommand("sox -n -r 16000 -c 1 -b 16 '" + (at / "audio.wav").string() + "' synth 0.5 sine 300 vol 0.3");
  }
  void dictation(bool running) {
    std::vector<DictationSession> sessions;
    if (running) sessions.push_back({.id = {}, .state = {.kind = DictationSessionState::Kind::listening}});
    state->setServiceSessions(std::move(sessions));
  }
  DictationReportView& view() { return *DictationReportWindow::shared().view(); }
  ReportFlow& flow() { return view().flow(); }
  bool runUntil(const std::function<bool()>& done) {
    return driven.main.runUntil([&] {
      QCoreApplication::processEvents();
      return done();
    });
  }
  bool logged(const std::string& prefix) const {
    return std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(prefix); });
  }

  fs::path reports = folder.path() / "report-dictations";
  fs::path preview = folder.path() / "run" / "tamsel-report-preview";
  fs::path logFile = folder.path() / "tamsel.log";
  std::shared_ptr<AppState> state = makeState();
  platform::NullAudioOutput output;
  platform::HttpClient client{platform::Clock::monotonic()};
  SentReports sent{folder.path() / "sent-reports.json"};
  std::vector<std::string> lines;
  std::vector<std::string> vocabulary{"Tamsel"};
};

TEST(ReproduceStepLine, ARefusedMicrophoneSaysWhyInTheModelsTermsWhereTheModelIsTheCause) {
  struct Case {
    ModelStatus model;
    const char* line;
  } cases[] = {
      {ModelStatus::notLoaded(), "Dictation needs the speech model, which hasn’t loaded."},
      {ModelStatus::error("bad header"), "The speech model didn’t load, so dictation can’t start. The main window offers to try again."},
      {ModelStatus::downloading(1, 2, "Vesk"), "Dictation starts once the speech model has downloaded."},
      {ModelStatus::waitingForNetwork(1, 2, "Vesk"), "Dictation starts once the speech model has downloaded."},
      {ModelStatus::warmingUp(), "The speech model is still loading. Try again in a moment."},
      {ModelStatus::loaded(), "Dictation didn’t start: another dictation is running."},
  };
  for (const auto& c : cases) EXPECT_EQ(ReproduceStep::micRefusalLine(c.model, "another dictation is running"), c.line);
}

TEST_F(ReportWindowTest, AReportRunsFromReproduceToSent) {
  fs::create_directories(folder.path() / "up");
  HttpsTestServer uploads({.root = folder.path(), .folder = folder.path() / "up"});
  const std::string up = uploads.url("");
  const json created = {{"report_id", "r7"},
                        {"upload_token", "tok-7"},
                        {"uploads", json::array({json{{"name", "1/audio.wav"}, {"method", "PUT"}, {"url", up + "/echo?f=audio"}, {"headers", json::array()}},
                                                 json{{"name", "1/events.jsonl"}, {"method", "PUT"}, {"url", up + "/echo?f=events"}, {"headers", json::array()}},
                                                 json{{"name", "tamsel.log"}, {"method", "PUT"}, {"url", up + "/echo?f=log"}, {"headers", json::array()}}})}};
  fs::create_directories(folder.path() / "service");
  std::ofstream(folder.path() / "service" / "answers.json")
      << json{{"POST /v1/reports", json::array({{{"status", 429}, {"body", R"({"error":"limit"})"}}, {{"status", 200}, {"body", created.dump()}}})},
              {"POST /v1/reports/r7/complete", json::array({{{"status", 200}, {"body", R"({"report_id":"r7"})"}}})}}
             .dump();
  HttpsTestServer service({.root = folder.path() / "service", .folder = folder.path() / "service", .answers = folder.path() / "service" / "answers.json"});
  const fs::path bundle = folder.path() / "trusted.pem";
  {
    std::ofstream out(bundle);
    for (const auto& ca : {service.caFile(), uploads.caFile()}) out << std::ifstream(ca).rdbuf();
  }
  std::ofstream(logFile) << "2026-12-19T10:00:00.000000+00:00  INFO APP: APP: starting linux 1.0 (1)\n";

  configure({service.url("/"), bundle});
  recordTake("2026-12-19T09-00-00Z", "from an earlier window");
  DictationReportWindow::shared().present(*state);
  ASSERT_NE(DictationReportWindow::shared().window(), nullptr);
  EXPECT_FALSE(fs::exists(reports / "2026-12-19")) << "a new flow never sees an earlier one's takes";
  QWidget& window = *DictationReportWindow::shared().window();
  EXPECT_EQ(window.windowTitle(), "Report a dictation issue…");
  EXPECT_EQ(window.size(), QSize(640, 455));
  for (auto* label : window.findChildren<QLabel*>())
    EXPECT_NE(label->text(), window.windowTitle()) << "the window manager draws the title; no caption repeats it";
  ui::settle();
  EXPECT_TRUE(ui::isShown(*ui::find(window, "placeholder")));
  EXPECT_FALSE(ui::isShown(*ui::find(window, "question")));
  ui::snapshot(window, "report_window", "step_reproduce_empty");

  // The microphone button, refused by the runtime with no model: the log line, and the window says why.
  EXPECT_FALSE(ui::isShown(*ui::find(window, "micRefusal")));
  ui::click(*ui::find(window, "micButton"));
  ASSERT_TRUE(runUntil([&] { return logged("REPORT: could not start a dictation from the mic button: "); }));
  EXPECT_FALSE(flow().managedSession());
  ui::settle();
  EXPECT_EQ(ui::shownText(*ui::find(window, "micRefusal")), "Dictation needs the speech model, which hasn’t loaded.");
  ui::snapshot(window, "report_window", "step_reproduce_refused");
  EXPECT_FALSE(ui::isShown(*ui::find(window, "downloadModel")));

  // Without a model the window says so before a start is tried, and leads to Settings → Pack and mods.
  state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  ui::settle();
  EXPECT_EQ(ui::shownText(*ui::find(window, "micRefusal")).toStdString(),
            "The speech model is not downloaded yet, so dictation can’t start. Download it in Settings → Pack and mods.");
  ui::snapshot(window, "report_window", "step_reproduce_model_missing");
  ui::click(*ui::find(window, "downloadModel"));
  EXPECT_EQ(navigator.target, std::string(modelDownloadItem));
  EXPECT_EQ(pages.opened, 1);
  state->setModelStatus(ModelStatus::notLoaded());
  ui::settle();
  EXPECT_FALSE(ui::isShown(*ui::find(window, "downloadModel")));

  // Without a take X is a letter like any other; a new dictation empties the area.
  auto& area = *ui::find<main_window::ScratchTextView>(window, "reportArea");
  QTest::keyClick(&area.textView(), Qt::Key_X);
  EXPECT_EQ(flow().areaText(), "x");

  // A dictation with the key into the area; the recorder writes the take and says so.
  dictation(true);
  EXPECT_EQ(flow().areaText(), "");
  EXPECT_FALSE(ui::isShown(*ui::find(window, "placeholder")));
  recordTake("2026-12-19T10-00-00Z", "older take");
  recordTake("2026-12-19T10-00-05Z", "hello wrld");
  dictation(false);
  notifications.post(DictationReports::changed);
  ASSERT_TRUE(runUntil([&] { return flow().take().has_value(); }));
  EXPECT_EQ(flow().take()->got, "hello wrld");
  EXPECT_FALSE(fs::exists(reports / "2026-12-19" / "2026-12-19T10-00-00Z")) << "only the newest is kept";
  ui::settle();
  EXPECT_TRUE(ui::isShown(*ui::find(window, "question")));
  ui::snapshot(window, "report_window", "step_reproduce_take");

  // X with Control passes on; Shift-X marks the take wrong and never reaches the area.
  QTest::keyClick(&area.textView(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(flow().step(), ReportStep::reproduce);
  QTest::keyClick(&area.textView(), Qt::Key_X, Qt::ShiftModifier);
  EXPECT_EQ(flow().step(), ReportStep::cause);
  EXPECT_EQ(flow().areaText(), "");
  EXPECT_TRUE(logged("REPORT: marked wrong (10 chars)"));
  ui::settle();
  EXPECT_EQ(ui::find(window, "takeRow") != nullptr, true);
  ui::snapshot(window, "report_window", "step_cause_list");
  // The take, the filter, then the causes as listed.
  ui::expectKeyboardWalk(window, {"takePlay", "causeFilter", "cause Wrong language", "cause Nothing came out",
                                  "cause Wrong words", "cause Punctuation", "cause Too slow", "cause Something else"});

  // The detail panes, each chosen from the list.
  auto* filter = ui::find<QLineEdit>(window, "causeFilter");
  ASSERT_NE(filter, nullptr);
  QTest::keyClicks(filter, "lang");
  ui::settle();
  EXPECT_NE(ui::find(window, "yourLanguages"), nullptr);
  QTest::keyClick(filter, Qt::Key_Return);
  ui::settle();
  EXPECT_EQ(flow().cause(), ReportCause::wrongLanguage);
  EXPECT_FALSE(ui::find(window, "causeButton")->isEnabled());
  ui::click(*ui::find(window, "language French"));
  ui::settle();
  EXPECT_TRUE(ui::find(window, "causeButton")->isEnabled());
  ASSERT_NE(ui::find(window, "languageOffer"), nullptr);
  EXPECT_FALSE(ui::isShown(*ui::find(window, "language Greek"))) << "past the chip box's two rows";
  ui::snapshot(window, "report_window", "pane_wrong_language");
  ui::click(*ui::find(window, "causeChip"));
  ui::click(*ui::find(window, "cause Something else"));
  ui::settle();
  QTest::keyClicks(ui::find<QLineEdit>(window, "otherNote"), "odd");
  ui::snapshot(window, "report_window", "pane_something_else");
  ui::click(*ui::find(window, "causeChip"));
  ui::settle();
  QTest::keyClicks(ui::find<QLineEdit>(window, "causeFilter"), "wrong w");
  QTest::keyClick(ui::find<QLineEdit>(window, "causeFilter"), Qt::Key_Return);
  ui::settle();
  ASSERT_EQ(flow().cause(), ReportCause::wrongWords);
  auto& corrected = *ui::find<main_window::ScratchTextView>(window, "correctedField");
  EXPECT_EQ(corrected.textView().toPlainText(), "hello wrld");
  corrected.textView().selectAll();
  QTest::keyClicks(&corrected.textView(), "hello world Pellwick");
  ui::settle();
  EXPECT_EQ(flow().corrected(), "hello world Pellwick");
  const QString diff = ui::find<WordDiffText>(window, "wordDiff")->text();
  EXPECT_TRUE(diff.contains("line-through\">\u2009wrld\u2009")) << diff.toStdString();
  EXPECT_TRUE(diff.contains("\u2009Pellwick\u2009")) << diff.toStdString();
  auto* offer = ui::find<OfferBox>(window, "wordOffer");
  ASSERT_NE(offer, nullptr);
  EXPECT_TRUE(offer->label().text().contains(">world<")) << "the first inserted word the vocabulary lacks";
  ui::snapshot(window, "report_window", "pane_wrong_words");

  ui::click(*ui::find(window, "causeButton"));
  ASSERT_TRUE(runUntil([&] { return flow().step() == ReportStep::review; })) << flow().error().value_or("");
  ui::settle();
  EXPECT_EQ(ui::shownText(*ui::find(window, "reviewDescription")), "Wrong words: you said “hello world Pellwick”.");
  std::set<std::string> chips;
  for (const auto& file : flow().prepared()->previews) {
    chips.insert(file.filename().string());
    EXPECT_NE(ui::find(window, QString::fromStdString("file " + file.filename().string())), nullptr);
  }
  EXPECT_TRUE(chips.contains("events.jsonl") && chips.contains("tamsel.log") && chips.contains("audio.wav")) << chips.size();
  EXPECT_EQ(ReviewStep::size(folder.path() / "missing"), "1 byte");
  EXPECT_EQ(ReviewStep::size(logFile).toStdString(), std::to_string(fs::file_size(logFile)) + " bytes");
  ui::snapshot(window, "report_window", "step_review");
  // The take, the files sent in their row, then the send button.
  ui::expectKeyboardWalk(window, {"takePlay", "file report.json", "file audio.wav", "file events.jsonl",
                                  "file tamsel.log", "sendButton"});

  // A file chip opens the preview of exactly that file; Escape closes it.
  ui::click(*ui::find(window, "file tamsel.log"));
  ui::settle();
  auto* panel = view().previewPanel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(ui::isShown(*panel));
  EXPECT_EQ(panel->file().filename(), "tamsel.log");
  std::ostringstream shown;
  shown << std::ifstream(panel->file()).rdbuf();
  EXPECT_EQ(ui::find<QPlainTextEdit>(*panel, "previewText")->toPlainText().toStdString(), shown.str());
  ui::click(*ui::find(*panel, "previewNext"));
  EXPECT_NE(panel->file().filename(), "tamsel.log") << "the panel pages through the other files";
  ui::snapshot(window, "report_window", "preview_panel");
  QTest::keyClick(panel, Qt::Key_Escape);
  EXPECT_FALSE(panel->isVisible());
  ui::click(*ui::find(window, "file audio.wav"));
  ui::settle();
  EXPECT_TRUE(panel->isVisible());
  EXPECT_NE(ui::find<BigPlayer>(*panel, "bigPlayer"), nullptr) << "audio plays in the panel";
  QTest::keyClick(panel, Qt::Key_Escape);

  // The daily limit: the text in red, the report left in place. Sending stops the take's playback.
  ui::click(ui::find<BigPlayer>(window, "bigPlayer")->playButton());
  EXPECT_TRUE(view().player().playing());
  ui::click(*ui::find(window, "sendButton"));
  EXPECT_FALSE(view().player().playing());
  ASSERT_TRUE(runUntil([&] { return !flow().sending(); }));
  ui::settle();
  EXPECT_EQ(flow().step(), ReportStep::review);
  EXPECT_EQ(ui::shownText(*ui::find(window, "errorLine")), "Too many reports from this computer today. Please try again tomorrow.");
  EXPECT_TRUE(fs::exists(flow().take()->folder));
  EXPECT_TRUE(fs::exists(preview));
  EXPECT_TRUE(ui::find(window, "sendButton")->isEnabled());
  ui::snapshot(window, "report_window", "step_review_failed");

  ui::click(*ui::find(window, "sendButton"));
  ASSERT_TRUE(runUntil([&] { return flow().step() == ReportStep::sent; })) << flow().error().value_or("");
  ui::settle();
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(json::parse(requests[1])["body"], flow().prepared()->body);
  EXPECT_EQ(json::parse(requests[2])["path"], "/v1/reports/r7/complete");
  std::set<std::string> uploaded;
  for (const auto& request : uploads.requests()) uploaded.insert(json::parse(request)["path"]);
  EXPECT_EQ(uploaded, (std::set<std::string>{"/echo?f=audio", "/echo?f=events", "/echo?f=log"}));
  ASSERT_TRUE(sent.list());
  EXPECT_EQ(sent.list()->size(), 1u);
  EXPECT_FALSE(fs::exists(reports / "2026-12-19" / "2026-12-19T10-00-05Z"));
  EXPECT_FALSE(fs::exists(preview));
  EXPECT_TRUE(logged("REPORT: sent report r7"));
  EXPECT_EQ(ui::shownText(*ui::find(window, "pun")), "Your voice has been heard.");
  ui::snapshot(window, "report_window", "step_sent");

  // Return presses "Done", which closes the window; the folder goes with it.
  recordTake("2026-12-19T11-00-00Z", "late");
  QTest::keyClick(ui::find(window, "doneButton"), Qt::Key_Return);
  ui::settle();
  EXPECT_EQ(DictationReportWindow::shared().window(), nullptr);
  EXPECT_TRUE(logged("REPORT: report window closed"));
  EXPECT_FALSE(fs::exists(reports / "2026-12-19"));

  // The view alone at a later step, for the capture tour: no window, the report folder left alone.
  recordTake("2026-12-19T12-00-00Z", "kept");
  {
    std::unique_ptr<QWidget> alone(DictationReportWindow::shared().snapshotView(*state, ReportStep::cause));
    ASSERT_NE(alone, nullptr);
    auto* reportView = ui::find<DictationReportView>(*alone, "dictationReportView");
    ASSERT_NE(reportView, nullptr);
    EXPECT_EQ(reportView->flow().step(), ReportStep::cause);
    EXPECT_EQ(DictationReportWindow::shared().window(), nullptr);
    EXPECT_TRUE(fs::exists(reports / "2026-12-19"));
  }

  DictationReportWindow::shared().present(*state);
  ASSERT_NE(DictationReportWindow::shared().view(), nullptr);
  EXPECT_EQ(flow().step(), ReportStep::reproduce) << "a fresh flow";
  EXPECT_FALSE(flow().take());
  DictationReportWindow::shared().present(*state);
  EXPECT_EQ(DictationReportWindow::shared().view(), &view()) << "presenting again only fronts the open window";
}

TEST_F(ReportWindowTest, TabWalksTheReproduceStepInReadingOrderWithARingOnEachControl) {
  configure(DictationReports::ReportService::standard());
  state->setModelStatus(ModelStatus::error(std::string(RuntimeModelState::missingText)));
  DictationReportWindow::shared().present(*state);
  QWidget* window = DictationReportWindow::shared().window();
  ASSERT_NE(window, nullptr);
  ui::settle();
  ui::expectKeyboardWalk(*window, {"sealedTextView", "micButton", "downloadModel"});
  // The walk ends back in the area; one more Tab, and the microphone shows its ring.
  ui::press(*window, Qt::Key_Tab);
  ui::settle();
  ui::snapshot(*window, "report_window", "step_reproduce_mic_focused");
}

TEST_F(ReportWindowTest, EscapeAndCtrlWCloseTheWindowAndTheDesktopTurningDarkRedrawsTheOpenOne) {
  TAMSEL_SETS_BOTH_PALETTES();
  configure(DictationReports::ReportService::standard());
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
  };
  for (const Case& c : {Case{Qt::Key_Escape, Qt::NoModifier}, Case{Qt::Key_W, Qt::ControlModifier}}) {
    lines.clear();
    // Opened under the desktop's dark preference the first time, drawn and checked as the light one is.
    const bool dark = c.key == Qt::Key_Escape;
    if (dark) views::applyWindowPalette(platform::ui::Appearance::dark);
    DictationReportWindow::shared().present(*state);
    QWidget* window = DictationReportWindow::shared().window();
    ASSERT_NE(window, nullptr);
    ui::settle();
    if (dark) {
      EXPECT_EQ(platform::ui::appearanceOf(*window), platform::ui::Appearance::dark);
      ui::snapshot(*window, "report_window", "step_reproduce_dark");
      ui::restoreRunPalette();
      ui::settle();
    } else {
      // Opened light, then the desktop turns dark while it is open: the same flow, drawn as one opened dark.
      DictationReportView* before = DictationReportWindow::shared().view();
      views::applyWindowPalette(platform::ui::Appearance::dark);
      ui::settle();
      ASSERT_EQ(DictationReportWindow::shared().view(), before) << "the flow and its takes stay";
      EXPECT_EQ(platform::ui::appearanceOf(*view().stepView()), platform::ui::Appearance::dark);
      EXPECT_EQ(view().palette().color(QPalette::Window), views::Ov::paper().resolve(platform::ui::Appearance::dark));
      ui::snapshot(*window, "report_window", "step_reproduce_dark");
      ui::restoreRunPalette();
      ui::settle();
      EXPECT_EQ(platform::ui::appearanceOf(*view().stepView()), platform::ui::Appearance::light);
      EXPECT_EQ(view().palette().color(QPalette::Window), views::Ov::paper().resolve(platform::ui::Appearance::light));
      EXPECT_EQ(flow().step(), ReportStep::reproduce);
    }
    // Pressed as a user presses it: to the window, where the focused widget (or none) gets it first.
    ui::press(*window, c.key, c.modifiers);
    ui::settle();
    EXPECT_EQ(DictationReportWindow::shared().window(), nullptr) << QKeySequence(c.key | c.modifiers).toString().toStdString();
    EXPECT_TRUE(logged("REPORT: report window closed"));
  }
}

}  // namespace
}  // namespace tamsel::app::reports_views
