// The search overlay over a scripted search source on a manual clock: instant results on every
// change, one full search 180 ms after the last, the busy mark and the empty line, failures, the
// tile and submit actions, closing, dictation; the tiles' initials, picture address and labels.
#include "player/root/search_overlay.h"

#include <mutex>

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

#include "platform/async/main_actor.h"
#include "platform/ui/testing/layout_check.h"
#include "player/browse/detail_facts.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"

namespace tamsel::player::root {
namespace {

namespace kit = platform::ui::testing;
namespace async = platform::async;
using namespace std::chrono_literals;

JellyfinItem item(std::string id, std::optional<std::string> name, std::optional<std::map<std::string, std::string>> tags = {}) {
  JellyfinItem made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.imageTags = std::move(tags);
  return made;
}
SearchResult result(std::string id, std::string name, SearchKind kind, std::string label,
                    std::optional<std::map<std::string, std::string>> tags = {}) {
  return {id, item(id, name, std::move(tags)), kind, 1, std::move(label)};
}

// Answers from tables; records what it was asked.
class ScriptedSource : public SearchSource {
 public:
  ScriptedSource() : session_(JellyfinClient("http://media.test", {"Tamsel", "Desk", "d", "1"}, {}).resume("u1", "t1")) {}
  const JellyfinSession& session() const override { return session_; }
  async::Async<JellyfinResult<void>> index() override {
    ++indexed;
    co_return JellyfinResult<void>{};
  }
  std::vector<SearchResult> instant(const std::string& term) override {
    std::lock_guard lock(mutex);
    instantTerms.push_back(term);
    auto found = local.find(term);
    return found == local.end() ? std::vector<SearchResult>{} : found->second;
  }
  async::Async<JellyfinResult<std::vector<SearchResult>>> search(std::string term) override {
    fullTerms.push_back(term);
    if (failing) co_return std::unexpected(JellyfinFailure{JellyfinError{JellyfinError::Status{500, "GET /Search/Hints", ""}}});
    auto found = full.find(term);
    co_return found == full.end() ? std::vector<SearchResult>{} : found->second;
  }
  std::vector<std::string> instantSeen() {
    std::lock_guard lock(mutex);
    return instantTerms;
  }

  JellyfinSession session_;
  std::mutex mutex;
  std::map<std::string, std::vector<SearchResult>> local, full;
  std::vector<std::string> instantTerms, fullTerms;
  bool failing = false;
  int indexed = 0;
};

TEST(SearchTileRules, InitialsAndPictureAddress) {
  struct Case {
    std::string name, shown;
  };
  for (const auto& [name, shown] : std::vector<Case>{{"ada lovelace byron", "al"}, {"Prince", "P"}, {"", ""},
                                                     {"  Ada   Lovelace  ", "AL"}, {"E\u0301mile Zola", "E\u0301Z"},
                                                     {"Anna\tKarenina", "A"}})
    EXPECT_EQ(browse::initials(name), shown) << name;
  ScriptedSource source;
  EXPECT_EQ(tilePictureURL(result("p1", "x", SearchKind::film, "", std::map<std::string, std::string>{{"Primary", "abc"}}),
                           source.session()),
            "http://media.test/Items/p1/Images/Primary?maxWidth=300&tag=abc");
  EXPECT_EQ(tilePictureURL(result("p1", "x", SearchKind::film, "", std::map<std::string, std::string>{{"Thumb", "abc"}}),
                           source.session()),
            std::nullopt);
  EXPECT_EQ(tilePictureURL(result("p1", "x", SearchKind::film, "", std::map<std::string, std::string>{}), source.session()),
            std::nullopt);
  EXPECT_EQ(trimmedHorizontally("\u00a0\t ab c\u3000 "), "ab c");
  EXPECT_EQ(trimmedHorizontally("\nab\n"), "\nab\n");  // line breaks stay
  // Server text that is not UTF-8, or ends inside a sequence, is handled byte by byte.
  EXPECT_EQ(trimmedHorizontally(" \xe2\x80"), "\xe2\x80");
  EXPECT_EQ(trimmedHorizontally("\xff \xc2"), "\xff \xc2");
  EXPECT_EQ(browse::initials("\xff\xfe x"), "\xef\xbf\xbdx");  // the replacement character, then x
}

class SearchOverlayTest : public kit::ViewTest {
 protected:
  void open(std::string term = "", bool withDictation = false) {
    SearchOverlayModel::Actions actions{[this](const JellyfinItem& picked) { this->picked.push_back(picked.id); },
                                        [this] { ++closed; }, {}};
    if (withDictation)
      actions.dictate = [this]() -> async::Async<std::optional<std::string>> { co_return dictated; };
    overlay = std::make_unique<SearchOverlay>(SearchOverlayModel::make(source, main, clock, std::move(term), actions),
                                              [this](const std::string& url, std::function<void(std::optional<QImage>)> done) {
                                                loads.push_back(url);
                                                if (url.find("/p9/") != std::string::npos) return done(std::nullopt);
                                                QImage image(30, 45, QImage::Format_RGB32);
                                                image.fill(QColor(70, 110, 160));
                                                done(image);
                                              });
    overlay->resize(900, 700);
    overlay->show();
    settle();
  }
  void TearDown() override {
    overlay.reset();
    clock.advance(1s);
    main.runUntil([&] { return main.runPending() == 0; }, 2s);
  }
  // The first run (the initial term's instant results) ends.
  void settle() {
    main.runUntil([&] { return !source->instantSeen().empty() && main.runPending() == 0; }, 5s);
    kit::settle();
  }
  // Types `text` as a change of the field and waits for its instant results.
  void type(const std::string& text) {
    const auto before = source->instantSeen().size();
    auto* field = kit::find<QLineEdit>(*overlay, "searchField");
    field->setText(QString::fromStdString(text));
    Q_EMIT field->textEdited(field->text());
    ASSERT_TRUE(main.runUntil([&] { return source->instantSeen().size() > before && main.runPending() == 0; }, 5s));
    main.runPending();
    kit::settle();
  }
  void fullSearchComes() {
    clock.advance(180ms);
    main.runUntil([&] { return !overlay->model().searching(); }, 5s);
    kit::settle();
  }
  std::vector<std::string> titles() {
    std::vector<std::string> shown;
    for (auto* widget : overlay->findChildren<QWidget*>("searchTile"))  // no Q_OBJECT: by name, then cast
      if (auto* tile = dynamic_cast<SearchTile*>(widget)) shown.push_back(tile->result().id);
    return shown;
  }
  bool shown(const char* name) { return kit::isShown(*kit::find(*overlay, name)); }

  platform::MainQueue queue;
  async::MainActor main{queue};
  platform::ManualClock clock;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::vector<std::string> picked, loads;
  int closed = 0;
  std::optional<std::string> dictated;
  std::unique_ptr<SearchOverlay> overlay;
};

TEST_F(SearchOverlayTest, OpensEmptyWithFocusAndWarmsTheIndex) {
  open();
  EXPECT_TRUE(kit::find(*overlay, "searchField")->hasFocus());
  EXPECT_EQ(source->indexed, 1);
  EXPECT_TRUE(titles().empty());
  EXPECT_FALSE(shown("searchBusy"));
  EXPECT_FALSE(shown("searchEmpty"));
  EXPECT_EQ(kit::find(*overlay, "searchDictate"), nullptr);
  clock.advance(1s);
  main.runPending();
  EXPECT_TRUE(source->fullTerms.empty());
}

TEST_F(SearchOverlayTest, InstantOnEveryChangeAndOneFullSearchAfterTheLast) {
  source->local["ha"] = {result("f1", "Harbour", SearchKind::film, "Film \u00b7 2019")};
  source->local["har"] = {result("f1", "Harbour", SearchKind::film, "Film \u00b7 2019")};
  source->full["har"] = {result("f1", "Harbour", SearchKind::film, "Film \u00b7 2019"),
                         result("e1", "Harbour Lights", SearchKind::episode, "S1 E2 \u00b7 Atlas"),
                         result("p1", "ada harper", SearchKind::person, "Person")};
  open();
  type("ha");
  EXPECT_EQ(titles(), std::vector<std::string>{"f1"});
  EXPECT_TRUE(shown("searchBusy"));
  clock.advance(100ms);
  main.runPending();
  type("har");  // within 180 ms of the last change
  EXPECT_EQ(titles(), std::vector<std::string>{"f1"});
  clock.advance(100ms);
  main.runPending();
  EXPECT_TRUE(source->fullTerms.empty());
  fullSearchComes();
  EXPECT_EQ(source->fullTerms, std::vector<std::string>{"har"});
  EXPECT_EQ(titles(), (std::vector<std::string>{"f1", "e1", "p1"}));
  EXPECT_FALSE(shown("searchBusy"));
  EXPECT_FALSE(shown("searchEmpty"));
  const auto instant = source->instantSeen();
  EXPECT_EQ(std::vector<std::string>(instant.begin() + 1, instant.end()), (std::vector<std::string>{"ha", "har"}));
  kit::snapshot(*overlay, "player_root", "search_overlay");

  // The tiles: labels in upper case, a person's in honey, pictures asked only where there is a tag.
  auto labels = overlay->findChildren<QLabel*>("tileLabel");
  ASSERT_EQ(labels.size(), 3);
  EXPECT_EQ(labels[0]->text(), "FILM \u00b7 2019");
  EXPECT_EQ(labels[2]->palette().color(QPalette::WindowText), brand::honey());
  EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), brand::textSecondary());
  EXPECT_TRUE(loads.empty());

  // Return picks the film in first place; the overlay stays until its owner removes it.
  QTest::keyClick(kit::find<QLineEdit>(*overlay, "searchField"), Qt::Key_Return);
  EXPECT_EQ(picked, std::vector<std::string>{"f1"});
  // A person tile searches for the name; the overlay stays open.
  source->local["ada harper"] = {result("p1", "ada harper", SearchKind::person, "Person")};
  auto cells = overlay->findChildren<QAbstractButton*>("searchCell");
  ASSERT_EQ(cells.size(), 3);
  kit::click(*cells[2]);
  ASSERT_TRUE(main.runUntil([&] { return source->instantSeen().back() == "ada harper"; }, 5s));
  main.runPending();
  kit::settle();
  EXPECT_EQ(kit::find<QLineEdit>(*overlay, "searchField")->text(), "ada harper");
  EXPECT_EQ(titles(), std::vector<std::string>{"p1"});
  QTest::keyClick(kit::find<QLineEdit>(*overlay, "searchField"), Qt::Key_Return);  // a person first: nothing
  EXPECT_EQ(picked, std::vector<std::string>{"f1"});
  EXPECT_EQ(closed, 0);
}

TEST_F(SearchOverlayTest, SpacesFailuresAndTheEmptyLine) {
  open();
  type("  ");
  EXPECT_FALSE(shown("searchBusy"));
  ASSERT_TRUE(shown("searchEmpty"));
  EXPECT_EQ(kit::find<QLabel>(*overlay, "searchEmpty")->text(), "Nothing found for \u201c  \u201d");
  clock.advance(1s);
  main.runPending();
  EXPECT_TRUE(source->fullTerms.empty());

  source->local["zz"] = {result("f2", "Zz", SearchKind::film, "Film")};
  source->failing = true;
  type("zz");
  EXPECT_FALSE(shown("searchEmpty"));  // never while a full search is pending
  fullSearchComes();
  EXPECT_EQ(source->fullTerms, std::vector<std::string>{"zz"});
  EXPECT_EQ(titles(), std::vector<std::string>{"f2"});  // the instant results stay
  EXPECT_FALSE(shown("searchBusy"));
  type("qq");
  fullSearchComes();
  EXPECT_TRUE(shown("searchEmpty"));
  EXPECT_EQ(kit::find<QLabel>(*overlay, "searchEmpty")->text(), "Nothing found for \u201cqq\u201d");
}

TEST_F(SearchOverlayTest, MoreResultsThanTheOverlayHoldsScrollWithABar) {
  std::vector<SearchResult> many;
  for (int n = 0; n < 30; ++n) many.push_back(result("f" + std::to_string(n), "Film " + std::to_string(n), SearchKind::film, "Film"));
  source->local["film"] = many;
  source->full["film"] = many;
  open();
  type("film");
  fullSearchComes();
  ASSERT_EQ(titles().size(), 30u);
  auto* results = kit::find<QScrollArea>(*overlay, "searchResults");
  EXPECT_GT(results->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(kit::isShown(*results->verticalScrollBar()));
  for (const auto& fault : kit::layoutFaults(*overlay)) ADD_FAILURE() << fault;
}

TEST_F(SearchOverlayTest, ClosingWaysAndDictation) {
  dictated = "";
  open("abc", true);
  kit::key(*kit::find(*overlay, "searchField"), Qt::Key_Escape);
  kit::click(*kit::find(*overlay, "searchClose"));
  kit::click(*overlay, QPoint(5, 690));  // the backdrop
  EXPECT_EQ(closed, 3);
  EXPECT_TRUE(picked.empty());
  EXPECT_EQ(kit::find<QToolButton>(*overlay, "searchClose")->toolTip(), "Close (Esc)");
  kit::click(*kit::find(*overlay, "searchDictate"));
  ASSERT_TRUE(main.runUntil([&] { return overlay->model().term().empty(); }, 5s));
  kit::settle();
  EXPECT_EQ(kit::find<QLineEdit>(*overlay, "searchField")->text(), "");
}

TEST_F(SearchOverlayTest, PersonPicturesAndInitials) {
  source->local["p"] = {result("p8", "grace brewster hopper", SearchKind::person, "Person"),
                        result("p9", "Alan Turing", SearchKind::person, "Person", std::map<std::string, std::string>{{"Primary", "t9"}}),
                        result("f3", "North", SearchKind::film, "Film · 2021 · With Grace Brewster Hopper",
                               std::map<std::string, std::string>{{"Primary", "t3"}})};
  source->full["p"] = source->local["p"];
  open();
  type("p");
  fullSearchComes();
  ASSERT_EQ(titles().size(), 3u);
  EXPECT_EQ(loads.size(), 2u);  // p9 (which fails) and f3
  kit::snapshot(*overlay, "player_root", "search_people");
  const QImage shot = kit::image(*overlay);
  auto pictures = overlay->findChildren<QWidget*>("tilePicture");
  ASSERT_EQ(pictures.size(), 3);
  // The poster that loaded shows its picture's blue at its centre.
  const QPoint poster = pictures[2]->mapTo(overlay.get(), pictures[2]->rect().center());
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(poster)), kit::ColourFamily::blue);
  // A portrait that failed to load leaves the initials, as a person without one has them.
  auto lettered = [&](QWidget* picture) {
    const QRect box(picture->mapTo(overlay.get(), picture->rect().center()) - QPoint(30, 15), QSize(60, 30));
    int light = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) light += shot.pixelColor(x, y).lightness() > 120;
    return light;
  };
  EXPECT_GT(lettered(pictures[0]), 20);  // "gb"
  EXPECT_GT(lettered(pictures[1]), 20);  // "AT"
  // A label wider than its tile wraps whole, and its cell is as tall as the lines it takes.
  auto labels = overlay->findChildren<QLabel*>("tileLabel");
  ASSERT_EQ(labels.size(), 3);
  EXPECT_EQ(labels[0]->text(), "PERSON");
  EXPECT_EQ(labels[2]->text(), "FILM · 2021 · WITH GRACE BREWSTER HOPPER");
  EXPECT_GT(labels[2]->height(), labels[2]->fontMetrics().lineSpacing() * 3 / 2);
  EXPECT_GE(labels[2]->height(), labels[2]->heightForWidth(labels[2]->width()));
}

}  // namespace
}  // namespace tamsel::player::root
