// The settings window over a fixture vocabulary and a few plain sections: wide and narrow layout,
// search with highlighted matches and help, the keyboard (selection, activation, word playback and
// removal, the shortcuts), navigation requests with their highlight on a manual clock, and sheets.
#include <fstream>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/views/kit/inline_keycap.h"
#include "app/settings/views/match_text.h"
#include "app/state/model_status.h"
#include "app/indicator/indicator_controllers.h"
#include "app/settings/views/window/section_card.h"
#include "app/settings/views/window/settings_window_view.h"
#include "app/views/kit/setting_line.h"
#include "app/vocabulary/tests/vocabulary_fixture.h"
#include "app/vocabulary/vocabulary_quick_add.h"
#include "platform/audio_output/null_audio_output.h"
#include "platform/testing/build_paths.h"
#include "platform/ui/testing/keyboard_walk.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::settings_window {
namespace {

namespace kit = platform::ui::testing;
using Section = SettingsSectionID;

SettingsItem line(std::string id, Section section, std::string title, std::optional<std::string> detail = {},
                  std::vector<std::string> keywords = {}) {
  SettingsItem item(std::move(id), section, title, detail, std::move(keywords));
  item.row = [title, detail](QWidget* parent) -> QWidget* {
    return new views::SettingLine({.title = title, .detail = detail}, nullptr, parent);
  };
  return item;
}

class SettingsWindowTest : public vocabulary::testing::VocabularyPageTest {
 protected:
  SettingsWindowTest() {
    kit::app();
    for (const char* word : {"Kettle", "Dvořák", "plain"}) (void)document.add({word});
    giveTake("Kettle", Source::recorded);
    EXPECT_TRUE(vocabulary::VocabularyVoice::writeWAV(vocabulary::testing::ramp(8000), voice.dir("Kettle") / "clip.wav"));
  }

  std::vector<SettingsWindowView::SectionBuilder> builders() {
    return {
        {Section::audio,
         [](SettingsWindowModel&) {
           return std::vector<SettingsItem>{
               line("audio.microphones", Section::audio, "Microphones", "In order of preference", {"mic", "input"}),
               line("audio.sounds", Section::audio, "Sounds", "Cues when dictation starts and stops"),
               SettingsItem("audio.why", Section::audio, "Why is my microphone silent?", std::nullopt, {},
                            "Check the [input level](tamsel-settings:audio.microphones).")};
         },
         [](QWidget* parent) -> QWidget* {
           auto* header = new QLabel("2 of 7 learned", parent);
           header->setObjectName("audioHeader");
           return header;
         }},
        {Section::help,
         [](SettingsWindowModel& model) {
           SettingsItem acknowledgements = line("help.acknowledgements", Section::help, "Acknowledgements");
           acknowledgements.primary = [&model] { model.setSheet(SettingsSheet::acknowledgements()); };
           return std::vector<SettingsItem>{
               line("help.audio-devices", Section::help, "Audio devices", "What the machine hears"), acknowledgements};
         }},
        {Section::developer,
         [](SettingsWindowModel&) {
           return std::vector<SettingsItem>{line("developer.advanced", Section::developer, "Advanced")};
         }},
    };
  }

  // The model section as it stands without a model, after the others.
  std::vector<SettingsWindowView::SectionBuilder> withModelSection() {
    auto sections = builders();
    sections.insert(sections.end() - 1, {Section::model, [](SettingsWindowModel&) {
                                           return std::vector<SettingsItem>{
                                               line("model.speech", Section::model, "Speech model", "Not downloaded"),
                                               line(std::string(modelDownloadItem), Section::model, "Download a model",
                                                    "Qwen3-ASR from the model hub, or a model folder of your own"),
                                               line("model.hub", Section::model, "Model hub"),
                                               line("model.token", Section::model, "Access token")};
                                         }});
    return sections;
  }

  std::unique_ptr<SettingsWindowView> open(double width = 1100, bool show = true,
                                           std::vector<SettingsWindowView::SectionBuilder> sections = {}) {
    auto view = std::make_unique<SettingsWindowView>(SettingsWindowView::Environment{
        .sections = sections.empty() ? builders() : std::move(sections),
        .vocabulary = environment(),
        .player = player,
        .navigator = navigator,
        .pages = pages,
        .clock = clock,
        .main = queue.executor(),
        .background = queue.executor(),
        .deviceReport = [] { return std::string("Input 1: fixture microphone"); },
        .sheetPages = {},
        .supportAddress = "support@tamsel.org",
        .audioSettingsOpen = [this](bool open) { audioOpen = open; }});
    view->resize(static_cast<int>(width), 900);
    if (show) view->show();
    settle();
    return view;
  }
  void settle() {
    for (int i = 0; i < 3; ++i) {
      kit::settle();
      queue.runPending();
    }
  }
  std::vector<std::string> shownSections(SettingsWindowView& view) {
    std::vector<std::string> sections;
    for (const auto& group : view.layout().groups) sections.emplace_back(rawValue(group.section));
    return sections;
  }
  void type(SettingsWindowView& view, const char* text) {
    QTest::keyClicks(&view.searchField(), text);
    settle();
  }

  platform::NullAudioOutput output;
  std::shared_ptr<vocabulary::ClipPlayer> player =
      vocabulary::ClipPlayer::make({.output = output, .clock = clock, .main = queue.executor()});
  SettingsNavigator navigator;
  RecordingPagesOpener pages;
  std::optional<bool> audioOpen;
};

TEST_F(SettingsWindowTest, WideAndNarrowLayoutsPlaceTheAnswers) {
  for (double width : {1100.0, 932.0, 931.9, 1600.0}) {
    auto view = open(width);
    const bool wide = width >= 932;
    EXPECT_EQ(view->wide(), wide) << width;
    EXPECT_EQ(shownSections(*view), (std::vector<std::string>{"audio", "vocabulary", "help"})) << width;
    EXPECT_EQ(kit::find(*view, "settingsTitle")->property("text").toString(), "Tamsel Settings");
    // The answer stands beside the card in the wide layout, under the section title in the narrow one.
    QWidget* answer = view->widgetFor("audio.why");
    QWidget* card = view->widgetFor("audio.microphones");
    ASSERT_NE(answer, nullptr);
    ASSERT_NE(card, nullptr);
    const QPoint answerAt = answer->mapTo(view.get(), QPoint(0, 0)), cardAt = card->mapTo(view.get(), QPoint(0, 0));
    if (wide) EXPECT_GT(answerAt.x(), cardAt.x()) << width;
    else EXPECT_LT(answerAt.x(), cardAt.x()) << width;
    // The vocabulary's word list is a group previewing 3 of its rows, behind "Show all".
    EXPECT_NE(view->widgetFor("vocabulary.words"), nullptr);
    EXPECT_EQ(view->layout().item("developer.advanced"), nullptr);
    // The search field stands over the card column in the narrow layout: 107 points to the right.
    const auto* box = kit::find(*view, "searchBox");
    const int centre = box->mapTo(view.get(), QPoint(box->width() / 2, 0)).x();
    EXPECT_NEAR(centre - view->width() / 2, wide ? 0 : 107, 2) << width;
    // The wide layout's cards take the width offered up to their most, the list centred.
    const QWidget* sections = kit::find(*view, "settingsSections");
    const QWidget* page = kit::find(*view, "settingsPage");
    const int side = sections->mapTo(page, QPoint(0, 0)).x();
    EXPECT_LE(page->width(), view->scrollArea().viewport()->width()) << width;
    EXPECT_NEAR(side, page->width() - sections->width() - side, 1) << width;
    if (width == 1100) {
      EXPECT_GT(card->width(), 560) << "not held to a narrow column";
    }
    if (width == 1600) {
      EXPECT_EQ(sections->width(), 2 * 190 + 2 * 24 + 720) << "the cards at their most";
    }
    const std::string name = !wide ? "narrow" : width == 1100 ? "wide" : "wide_at_" + std::to_string(static_cast<int>(width));
    kit::snapshot(*view, "settings_window", name);
    EXPECT_EQ(audioOpen, true);
    view->hide();
    EXPECT_EQ(audioOpen, false);
  }
  // The key hints, in order.
  auto view = open();
  QStringList hints;
  for (QLabel* label : kit::find(*view, "keyHints")->findChildren<QLabel*>()) hints << label->text();
  EXPECT_EQ(hints, (QStringList{"move", "change or open", "clear", "help", "search"}));
  // Their keys as a PC keyboard prints them.
  QStringList keys;
  for (QWidget* child : kit::find(*view, "keyHints")->findChildren<QWidget*>())
    if (auto* cap = dynamic_cast<views::InlineKeycapView*>(child)) keys << cap->accessibleName();
  EXPECT_EQ(keys, (QStringList{"\u2191", "\u2193", "\u21a9", "Esc", "?", "Ctrl", "K"}));
}

// The add-to-vocabulary command's road from the session-bus entry on: quick add with no selection,
// into the same vocabulary document the open window shows.
TEST_F(SettingsWindowTest, AWordAddedByTheCommandShowsInTheOpenWindowsCard) {
  auto view = open();
  EXPECT_EQ(view->widgetFor("vocabulary.word.hello"), nullptr);
  vocabulary::VocabularyQuickAdd quickAdd({.vocabulary = document,
                                           .log = [](const std::string&) {},
                                           .redact = [](std::string_view word) { return std::string(word); },
                                           .selection = {},
                                           .cloneOffered = {},
                                           .clone = {},
                                           .navigator = navigator,
                                           .pages = pages,
                                           .main = queue.executor()});
  RecordingDictationIndicator indicator;
  quickAdd.setIndicator(&indicator);
  quickAdd.add("hello", std::nullopt, "Service");
  settle();
  EXPECT_EQ(indicator.calls, (std::vector<std::string>{"notice Added \u201Chello\u201D"}));
  QWidget* row = view->widgetFor("vocabulary.word.hello");
  ASSERT_NE(row, nullptr) << "the card reads the store again when it changes";
  EXPECT_TRUE(kit::isShown(*row));
}

TEST_F(SettingsWindowTest, ASectionsHeaderShowsUnderItsTitle) {
  auto view = open();
  auto* header = kit::find(*view, "audioHeader");
  ASSERT_NE(header, nullptr);
  EXPECT_TRUE(kit::isShown(*header));
  QWidget* anchor = view->widgetFor(std::string(tamsel::app::anchor(Section::audio)));
  ASSERT_NE(anchor, nullptr);
  EXPECT_TRUE(anchor->isAncestorOf(header)) << "in its own section's title column";
}

TEST_F(SettingsWindowTest, SearchShowsMatchingCardsWithHighlightsAndHelpAfterAQuestionMark) {
  auto view = open();
  type(*view, "microphone");
  EXPECT_EQ(view->layout().searching, true);
  EXPECT_EQ(shownSections(*view).front(), "audio");
  EXPECT_EQ(view->selected(), view->layout().orderedIDs().front());  // the best match is selected
  auto* title = kit::find<MatchText>(*view->widgetFor("audio.microphones"), "");
  bool highlighted = false;
  for (MatchText* text : view->widgetFor("audio.microphones")->findChildren<MatchText*>())
    highlighted = highlighted || text->text().contains("font-weight: bold");
  (void)title;
  EXPECT_TRUE(highlighted);
  kit::snapshot(*view, "settings_window", "search_results");

  view->setQuery("");
  type(*view, "dvorak");  // the word list is searched too, accents folded
  EXPECT_NE(view->widgetFor("vocabulary.word.Dvořák"), nullptr);
  EXPECT_EQ(view->widgetFor("vocabulary.word.Kettle"), nullptr);

  view->setQuery("zzzqqq");
  settle();
  auto* nothing = kit::find(*view, "nothingFoundTitle");
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(kit::shownText(*nothing), QString::fromUtf8("Nothing for \u201czzzqqq\u201d."));

  view->setQuery("?");
  settle();
  EXPECT_TRUE(view->layout().searching);
  EXPECT_NE(view->widgetFor("audio.why"), nullptr);  // help material in the cards
  EXPECT_EQ(view->widgetFor("audio.sounds"), nullptr);
}

TEST_F(SettingsWindowTest, TheExpanderShowsASectionsOtherItemsDuringASearch) {
  auto view = open();
  type(*view, "preference");
  ASSERT_EQ(shownSections(*view), std::vector<std::string>{"audio"});
  const auto hidden = view->layout().groups.front().hidden;
  ASSERT_GT(hidden, 0);
  EXPECT_EQ(view->widgetFor("audio.sounds"), nullptr);
  auto* expander = kit::find<QPushButton>(*view, "expander.audio");
  ASSERT_NE(expander, nullptr);
  EXPECT_EQ(expander->text(), QString::fromUtf8("Show all of Audio \u00b7 %1 more").arg(hidden));
  kit::click(*expander);
  settle();
  EXPECT_TRUE(view->expanded().contains(Section::audio));
  EXPECT_NE(view->widgetFor("audio.sounds"), nullptr);
  EXPECT_EQ(kit::find<QPushButton>(*view, "expander.audio")->text(), "Show less");
  type(*view, "s");  // a new character collapses it again
  EXPECT_TRUE(view->expanded().empty());
}

TEST_F(SettingsWindowTest, ArrowsReturnAndEscapeDriveTheSelection) {
  auto view = open();
  QLineEdit& field = view->searchField();
  const auto ids = view->layout().orderedIDs();
  QTest::keyClick(&field, Qt::Key_Down);
  EXPECT_EQ(view->selected(), ids.front());
  QTest::keyClick(&field, Qt::Key_Up);  // stops at the first
  EXPECT_EQ(view->selected(), ids.front());
  view->setQuery("");  // no search: the selection goes
  QTest::keyClick(&field, Qt::Key_Up);
  EXPECT_EQ(view->selected(), ids.back());
  QTest::keyClick(&field, Qt::Key_Down);
  EXPECT_EQ(view->selected(), ids.back());

  type(*view, "acknowledgements");
  EXPECT_EQ(view->selected(), "help.acknowledgements");
  QTest::keyClick(&field, Qt::Key_Return);  // its primary action opens the sheet
  settle();
  ASSERT_TRUE(view->model().sheet());
  EXPECT_EQ(view->model().sheet()->id(), "acknowledgements");
  auto* text = kit::find<QPlainTextEdit>(*view->sheet(), "scrollableText");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->toPlainText().toStdString(), acknowledgementsFallback);
  EXPECT_TRUE(text->isReadOnly());
  kit::click(*kit::find(*view->sheet(), "closeSheet"));
  settle();
  EXPECT_FALSE(view->model().sheet());

  QTest::keyClick(&field, Qt::Key_Escape);
  EXPECT_EQ(view->query(), "");
  EXPECT_FALSE(view->selected());
  QTest::keyClick(&field, Qt::Key_Escape);  // nothing more to clear
  EXPECT_EQ(view->query(), "");

  // The clear button clears the selection with the text.
  type(*view, "mic");
  EXPECT_TRUE(view->selected());
  auto* clear = kit::find(*view, "clearSearch");
  ASSERT_TRUE(kit::isShown(*clear));
  kit::click(*clear);
  settle();
  EXPECT_EQ(view->query(), "");
  EXPECT_FALSE(view->selected());
  EXPECT_FALSE(kit::isShown(*clear));
}

TEST_F(SettingsWindowTest, SpacePlaysAWordAndDeleteThenReturnRemovesIt) {
  auto view = open();
  QLineEdit& field = view->searchField();
  const auto ids = view->layout().orderedIDs();
  const auto kettle = std::find(ids.begin(), ids.end(), "vocabulary.word.Kettle");
  ASSERT_NE(kettle, ids.end());
  while (view->selected() != "vocabulary.word.Kettle") QTest::keyClick(&field, Qt::Key_Down);
  EXPECT_EQ(view->selectedWord(), "Kettle");

  QTest::keyClick(&field, Qt::Key_Space);
  settle();
  EXPECT_EQ(output.played().size(), 1u);
  EXPECT_EQ(field.text(), "");  // handled, not typed

  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(view->vocabulary().removing(), "Kettle");
  QTest::keyClick(&field, Qt::Key_Escape);  // cancels the question only
  EXPECT_FALSE(view->vocabulary().removing());
  QTest::keyClick(&field, Qt::Key_Backspace);
  QTest::keyClick(&field, Qt::Key_Return);
  settle();
  const auto& words = view->vocabulary().words();
  EXPECT_EQ(std::find(words.begin(), words.end(), "Kettle"), words.end());
  EXPECT_EQ(document.allSpellings().size(), 2u);

  // With a search text, Space and Delete edit the text.
  type(*view, "plain");
  QTest::keyClick(&field, Qt::Key_Space);
  QTest::keyClick(&field, Qt::Key_Backspace);
  QTest::keyClick(&field, Qt::Key_Backspace);
  EXPECT_EQ(field.text(), "plai");
  EXPECT_FALSE(view->vocabulary().removing());
  EXPECT_EQ(output.played().size(), 1u);
}

TEST_F(SettingsWindowTest, TheDeveloperShortcutAndSearchShortcutsWorkAnywhereInTheWindow) {
  auto view = open();
  auto* developer = kit::find<QWidget>(*view, "settingsWindow");
  ASSERT_NE(developer, nullptr);
  QAction* toggle = nullptr;
  QAction* search = nullptr;
  for (QAction* action : view->actions()) {
    if (action->objectName() == "developerAction") toggle = action;
    if (action->objectName() == "focusSearchAction") search = action;
  }
  ASSERT_NE(toggle, nullptr);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(toggle->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_D));
  EXPECT_EQ(search->shortcuts(), (QList<QKeySequence>{QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_K)}));
  toggle->trigger();
  settle();
  EXPECT_EQ(shownSections(*view).back(), "developer");
  toggle->trigger();
  settle();
  EXPECT_NE(shownSections(*view).back(), "developer");

  type(*view, "mic");
  view->searchField().setSelection(0, 0);
  search->trigger();
  settle();
  EXPECT_EQ(view->searchField().selectedText(), "mic");
}

// Every state without a model asks for Settings → Pack and mods at "Download a model": a short window scrolls
// to it and lights it, in view.
TEST_F(SettingsWindowTest, ANoModelStatesRequestShowsDownloadAModel) {
  auto view = open(1100, true, withModelSection());
  view->resize(1100, 420);
  settle();
  navigator.navigate(std::string(modelDownloadItem));
  settle();
  EXPECT_EQ(view->lit(), std::string(modelDownloadItem));
  QWidget* row = view->widgetFor(std::string(modelDownloadItem));
  ASSERT_NE(row, nullptr);
  QWidget* viewport = view->scrollArea().viewport();
  const QRect shown(row->mapTo(viewport, QPoint(0, 0)), row->size());
  EXPECT_TRUE(viewport->rect().contains(shown)) << "the row is wholly in view";
  auto titles = kit::findByText(*row, "Download a model");
  ASSERT_FALSE(titles.empty());
  EXPECT_TRUE(kit::isShown(*titles.front()));
  kit::snapshot(*view, "settings_window", "model_download_revealed");
}

TEST_F(SettingsWindowTest, NavigationRequestsScrollLightAndRunTheirEffects) {
  auto view = open(1100);
  view->resize(1100, 420);
  settle();
  const auto focusBefore = view->vocabulary().focusAdd();
  navigator.navigate("vocabulary.add");
  settle();
  EXPECT_EQ(view->vocabulary().focusAdd(), focusBefore + 1);
  EXPECT_EQ(view->lit(), "vocabulary.add");
  ASSERT_NE(view->widgetFor("vocabulary.add"), nullptr);
  EXPECT_EQ(static_cast<GroupedRow*>(view->widgetFor("vocabulary.add"))->tint(), 0.3);
  kit::snapshot(*view, "settings_window", "flashed_item");
  navigator.navigate("vocabulary.add");  // the same target again: revealed again
  settle();
  EXPECT_EQ(view->vocabulary().focusAdd(), focusBefore + 2);
  clock.advance(std::chrono::milliseconds(1000));
  navigator.navigate("audio.sounds");
  settle();
  clock.advance(std::chrono::milliseconds(700));  // the first jumps' timers leave the later light alone
  settle();
  EXPECT_EQ(view->lit(), "audio.sounds");
  clock.advance(std::chrono::milliseconds(1000));
  settle();
  EXPECT_FALSE(view->lit());

  // A developer item while the section is hidden switches it on and reaches it.
  navigator.navigate("developer.advanced");
  settle();
  EXPECT_TRUE(view->model().showDeveloper());
  EXPECT_EQ(view->lit(), "developer.advanced");
  EXPECT_NE(view->widgetFor("developer.advanced"), nullptr);
  EXPECT_GT(view->scrollArea().verticalScrollBar()->value(), 0);

  // A word: the vocabulary reloads and the word's editor sheet opens.
  navigator.navigate("vocabulary.word.Kettle");
  settle();
  EXPECT_EQ(view->vocabulary().sheet(), vocabulary::PageSheet::word("Kettle"));

  // A search text from a link goes into the field; a section target clears it again.
  ASSERT_TRUE(navigator.handle("tamsel://settings?q=micro"));
  settle();
  EXPECT_EQ(view->query(), "micro");
  EXPECT_EQ(view->searchField().text(), "micro");
  ASSERT_TRUE(navigator.handle("tamsel://settings/help"));
  settle();
  EXPECT_EQ(view->query(), "");
  EXPECT_EQ(view->lit(), "section.help");
}

TEST_F(SettingsWindowTest, ARequestMadeBeforeTheWindowIsAppliedWhenItShowsAndLinksNavigate) {
  navigator.navigate("help.audio-devices");
  auto view = open(1100, false);
  EXPECT_EQ(navigator.target, "help.audio-devices");  // still pending
  view->show();
  settle();
  EXPECT_FALSE(navigator.target);
  EXPECT_EQ(view->lit(), "help.audio-devices");

  // The answer's settings link navigates and asks for the window.
  auto* answer = view->widgetFor("audio.why");
  ASSERT_NE(answer, nullptr);
  QLabel* linked = nullptr;
  for (QLabel* label : answer->findChildren<QLabel*>())
    if (label->text().contains("tamsel-settings")) linked = label;
  ASSERT_NE(linked, nullptr);
  linked->linkActivated("tamsel-settings:audio.microphones");
  settle();
  EXPECT_EQ(pages.opened, 1);
  EXPECT_EQ(view->lit(), "audio.microphones");
}

TEST(AcknowledgementsTest, TheBundledTextOrTheFallbackSentence) {
  platform::testing::TempFolder folder{"acknowledgements"};
  const auto broken = folder.path() / "broken.txt";
  std::ofstream(broken, std::ios::binary) << "Qt \xff\xfe";
  EXPECT_EQ(readAcknowledgements(std::nullopt), acknowledgementsFallback);
  EXPECT_EQ(readAcknowledgements(folder.path() / "missing.txt"), acknowledgementsFallback);
  EXPECT_EQ(readAcknowledgements(broken), acknowledgementsFallback);  // not UTF-8
  EXPECT_EQ(readAcknowledgements(folder.path()), acknowledgementsFallback);  // a folder
  const std::string bundled = readAcknowledgements(std::filesystem::path(platform::testing::buildPath(TAMSEL_ACKNOWLEDGEMENTS)));
  EXPECT_NE(bundled.find("Qt 6"), std::string::npos) << bundled;
}

TEST_F(SettingsWindowTest, TheDeviceReportSheetFillsInPlace) {
  auto view = open();
  view->model().showAudioDevices();
  kit::settle();
  ASSERT_NE(view->sheet(), nullptr);
  QWidget* dialog = view->sheet()->parentWidget();
  EXPECT_NE(kit::find(*view->sheet(), "reportProgress"), nullptr);
  EXPECT_FALSE(kit::find(*view->sheet(), "copyReport")->isEnabled());
  settle();
  EXPECT_EQ(view->sheet()->parentWidget(), dialog);  // the same sheet, now with the report
  EXPECT_EQ(kit::shownText(*kit::find(*view->sheet(), "reportText")), "Input 1: fixture microphone");
  EXPECT_TRUE(kit::find(*view->sheet(), "copyReport")->isEnabled());
  kit::snapshot(*dialog, "settings_window", "audio_devices_sheet");
  dialog->close();
  settle();
  EXPECT_FALSE(view->model().sheet());
}

// Each sheet by the keyboard: Tab walks its controls with rings, and Escape and Ctrl+W each close it
// (and clear the model's sheet).
TEST_F(SettingsWindowTest, EachSheetIsWalkedByTabAndClosesOnEscapeAndCtrlW) {
  auto view = open();
  struct Case {
    SettingsSheet sheet;
    std::vector<QString> order;
  };
  const std::vector<Case> cases = {
      {SettingsSheet::acknowledgements(), {"scrollableText", "closeSheet"}},
      {SettingsSheet::audioDevices("Input 1: fixture microphone"), {"copyReport", "closeSheet", "reportScroll"}},
      {SettingsSheet::developer(DeveloperPage::corrections), {"closeSheet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet.id());
    const auto show = [&]() -> QWidget* {
      view->model().setSheet(c.sheet);
      settle();
      return view->sheet() != nullptr ? view->sheet()->window() : nullptr;
    };
    QWidget* dialog = show();
    ASSERT_NE(dialog, nullptr);
    kit::expectKeyboardWalk(*dialog, c.order);
    kit::expectClosesOnEscapeAndCtrlW(show);
    settle();
    EXPECT_FALSE(view->model().sheet());
  }
}

}  // namespace
}  // namespace tamsel::app::settings_window
