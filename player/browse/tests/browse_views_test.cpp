// The browse views on offscreen Qt: the loading frame's three faces, poster cells with their marks
// and artwork from the stand-in, and the lazy grid paging as it scrolls. Snapshots go to
// build/snapshots/player_browse/.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QToolTip>

#include <memory>

#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/browse/grid_page.h"
#include "player/browse/loading_view.h"
#include "player/browse/poster_cell.h"
#include "player/browse/tests/browse_fixture.h"

namespace tamsel::player::browse::testing {
namespace {

namespace kit = platform::ui::testing;

struct BrowseViewsTest : BrowseTest {
  BrowseViewsTest() { kit::app(); }
  void SetUp() override {
    BrowseTest::SetUp();
    env_.artwork = artworkFromCache(artworkCache_, env_.jellyfin->session().client);
  }
  static JellyfinItem title(std::string id, std::optional<bool> played, std::optional<double> percent) {
    JellyfinItem item;
    item.id = std::move(id);
    item.name = "A title whose name is far too long for one line of a poster";
    item.productionYear = 2024;
    if (played || percent) item.userData = JellyfinUserData{.played = played, .playedPercentage = percent};
    return item;
  }
  // The "Big" library's grid page, branded and shown at 900 × 700.
  std::unique_ptr<GridPage> bigGrid() {
    JellyfinItem big = library("viewbig");
    big.name = "Big";
    auto page = std::make_unique<GridPage>(env_, "Big", big);
    brand::brandPage(*page);
    page->resize(900, 700);
    page->show();
    return page;
  }

  platform::testing::TempFolder artworkFolder_{"browse-artwork"};
  ArtworkCache artworkCache_{{.directory = artworkFolder_.path()}};
};

TEST_F(BrowseViewsTest, MarksFollowTheWatchStateAndMeasureAsDrawn) {
  EXPECT_TRUE(playedBadgeShows(title("a", true, 40)));
  EXPECT_FALSE(progressPercent(title("a", true, 40)));  // the badge, never both
  EXPECT_EQ(progressPercent(title("b", false, 40)), 40);
  EXPECT_FALSE(progressPercent(title("c", false, 0)));
  EXPECT_FALSE(progressPercent(title("d", std::nullopt, std::nullopt)));
  EXPECT_FALSE(playedBadgeShows(title("d", std::nullopt, std::nullopt)));
  EXPECT_DOUBLE_EQ(ProgressFill::fillWidth(25, 200), 50);
  EXPECT_DOUBLE_EQ(ProgressFill::fillWidth(130, 200), 260);  // used as given

  QWidget page;
  brand::brandPage(page);
  page.resize(640, 340);
  ResumeButtonFace face(20, &page);
  EXPECT_EQ(face.size(), QSize(44, 44));
  PlayShade shade(0.45, &page);
  shade.setGeometry(320, 0, 300, 200);
  EXPECT_DOUBLE_EQ(shade.endRadius(), 126);
  ProgressFill fill(25, &page);
  fill.setGeometry(320, 220, 200, ProgressFill::height);
  face.move(448, 78);
  PosterCell played(env_, title("played", true, 40), &page);
  played.setGeometry(10, 10, 140, played.heightAt(140));
  PosterCell started(env_, title("started", false, 40), &page);
  started.setGeometry(160, 10, 140, started.heightAt(140));
  page.show();
  kit::settle();
  EXPECT_TRUE(kit::isShown(played.badge()));
  EXPECT_FALSE(kit::isShown(started.badge()));
  ASSERT_NE(played.year(), nullptr);
  EXPECT_EQ(kit::shownText(*played.year()), "2024");
  EXPECT_LE(played.name().fontMetrics().horizontalAdvance(played.name().text()), 140);
  const QImage shot = kit::image(page);
  // The fill is honey over its first 50 points and the darker track after them.
  EXPECT_EQ(kit::colourFamily(shot.pixelColor(320 + 25, 222)), kit::ColourFamily::orange);
  EXPECT_NE(kit::colourFamily(shot.pixelColor(320 + 100, 222)), kit::ColourFamily::orange);
  // The shade: darkest at the centre, nothing drawn over the page beyond 126 points.
  EXPECT_EQ(shot.pixelColor(320 + 150 + 130, 100), brand::ink());
  kit::snapshot(page, "player_browse", "marks");
  kit::click(played);
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0].id, "played");
}

TEST_F(BrowseViewsTest, PosterArtworkComesFromTheServerOrStaysAPlaceholder) {
  JellyfinItem film;
  film.id = std::string(fixture::film);
  film.imageTags = std::map<std::string, std::string>{{"Primary", "tagharbourprimary"}};
  JellyfinItem thumbOnly;
  thumbOnly.id = "thumbonly";
  thumbOnly.name = "Harbour Lights";
  thumbOnly.imageTags = std::map<std::string, std::string>{{"Thumb", "t"}};
  const auto url = posterURL(env_, film);
  ASSERT_TRUE(url);
  EXPECT_NE(url->find("/Items/filmharbour/Images/Primary"), std::string::npos);
  EXPECT_NE(url->find("maxWidth=400"), std::string::npos);
  EXPECT_FALSE(posterURL(env_, thumbOnly));

  QWidget page;
  brand::brandPage(page);
  page.resize(320, 300);
  PosterCell poster(env_, film, &page);
  poster.setGeometry(10, 10, 140, poster.heightAt(140));
  PosterCell placeholder(env_, thumbOnly, &page);
  placeholder.setGeometry(170, 10, 140, placeholder.heightAt(140));
  page.show();
  settleUntil([&] { return poster.artwork().hasImage(); });
  EXPECT_FALSE(placeholder.artwork().hasImage());
  EXPECT_EQ(placeholder.year(), nullptr);
  const QImage shot = kit::image(page);
  const QRectF box = placeholder.artwork().box().translated(placeholder.pos() + placeholder.artwork().pos());
  // The placeholder's ground with the title in its middle (a blank card told the user nothing).
  EXPECT_EQ(placeholder.artwork().placeholderTitle(), "Harbour Lights");
  EXPECT_EQ(shot.pixelColor((box.topLeft() + QPointF(4, 4)).toPoint()), brand::inkRaised());
  int lettered = 0;
  for (int y = static_cast<int>(box.top()); y < static_cast<int>(box.bottom()); ++y)
    for (int x = static_cast<int>(box.left()); x < static_cast<int>(box.right()); ++x)
      lettered += kit::colourFamily(shot.pixelColor(x, y)) == kit::ColourFamily::white ||
                  kit::colourFamily(shot.pixelColor(x, y)) == kit::ColourFamily::grey;
  EXPECT_GT(lettered, 50);
  EXPECT_DOUBLE_EQ(box.width() / box.height(), 2.0 / 3.0);
  kit::snapshot(page, "player_browse", "posters");

  env_.jellyfin.reset();  // without a session: no address, no request
  EXPECT_FALSE(posterURL(env_, film));
}

TEST_F(BrowseViewsTest, LoadingShowsTheErrorWithTryAgainThenTheContent) {
  int attempts = 0;
  LoadingView<std::string> view(
      env_,
      [&]() -> platform::async::Async<std::expected<std::string, std::string>> {
        if (++attempts == 1) co_return std::unexpected<std::string>("HTTP 500 for GET /UserViews");
        co_return "Home rows";
      },
      [](const std::string& text) -> QWidget* {
        auto* label = new QLabel(QString::fromStdString(text));
        label->setObjectName("content");
        return label;
      });
  brand::brandPage(view);
  view.resize(480, 240);
  view.show();
  settleUntil([&] { return view.state().error().has_value(); });
  auto* retry = kit::find<QPushButton>(view, "tryAgain");
  ASSERT_NE(retry, nullptr);
  EXPECT_TRUE(kit::isShown(*retry));
  EXPECT_EQ(kit::shownText(*kit::find(view, "errorText")), "HTTP 500 for GET /UserViews");
  kit::snapshot(view, "player_browse", "loading_error");
  kit::click(*retry);
  EXPECT_TRUE(kit::isShown(*kit::find(view, "spinner")));
  settleUntil([&] { return view.contentWidget() != nullptr; });
  EXPECT_EQ(kit::shownText(*kit::find(view, "content")), "Home rows");
  EXPECT_FALSE(kit::isShown(*retry));
  events_.bump();  // a revision reloads silently
  settleUntil([&] { return attempts == 3; });
}

TEST_F(BrowseViewsTest, TheGridBuildsOnlyTheCellsOnScreenAndPagesAsItScrolls) {
  const std::unique_ptr<GridPage> shown = bigGrid();
  GridPage& page = *shown;
  settleUntil([&] { return page.model().items().size() == 100 && !page.model().loading(); });
  EXPECT_EQ(page.windowTitle(), "Big");
  const auto built = page.grid().built();
  ASSERT_FALSE(built.empty());
  EXPECT_LT(built.size(), 40u);  // five columns, two or three rows on screen
  auto* first = dynamic_cast<PosterCell*>(page.grid().cell(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->item().name, "Big Film 000");
  EXPECT_GE(first->width(), 140);
  EXPECT_LE(first->width(), 180);
  EXPECT_EQ(page.sortMenu().count(), 4);
  EXPECT_EQ(page.sortMenu().itemText(2), "Release Date");
  EXPECT_EQ(page.filterMenu().itemText(2), "Favorites");
  kit::snapshot(page, "player_browse", "grid");

  QScrollBar& bar = *page.scrollArea().verticalScrollBar();
  bar.setValue(bar.maximum());  // the last loaded poster comes on screen: the next page
  settleUntil([&] { return page.model().items().size() == 200; });
  page.filterMenu().setCurrentIndex(2);  // favourites: the grid empties and loads the filtered first page
  EXPECT_TRUE(page.grid().built().empty());
  settleUntil([&] { return page.model().total() == 0; });
  EXPECT_EQ(itemRequests().back().queryValue("filters"), "IsFavorite");
}

// The player draws in the brand's palette application-wide, so the Sort and Show lists, which open
// as windows of their own, are dark like the page; an entry is chosen where the pointer is.
TEST_F(BrowseViewsTest, TheSortAndShowListsOpenDarkAndChooseWhereThePointerIs) {
  // A desktop theme's own light palette for tooltips, which the brand's replaces.
  QPalette light;
  light.setColor(QPalette::ToolTipBase, Qt::white);
  light.setColor(QPalette::ToolTipText, Qt::black);
  QApplication::setPalette(light, "QTipLabel");
  brand::brandApplication();
  const std::unique_ptr<GridPage> shown = bigGrid();
  GridPage& page = *shown;
  settleUntil([&] { return !page.model().loading(); });
  const auto dark = [](const QImage& image, QPoint at) { return QColor(image.pixel(at)).lightnessF() < 0.2; };
  for (QComboBox* menu : {&page.sortMenu(), &page.filterMenu()}) {
    kit::click(*menu);
    kit::settle();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr) << menu->objectName().toStdString();
    EXPECT_TRUE(popup->isAncestorOf(menu->view()));
    EXPECT_EQ(popup->palette().color(QPalette::Window), brand::ink());
    const QImage drawn = kit::image(*popup);
    QAbstractItemView& list = *menu->view();
    const QRect second = list.visualRect(list.model()->index(1, 0));
    const QPoint corner = list.viewport()->mapTo(popup, QPoint(list.viewport()->width() - 4, second.center().y()));
    EXPECT_TRUE(dark(drawn, corner)) << menu->objectName().toStdString() << ": a light list";
    if (menu == &page.sortMenu()) kit::snapshot(*popup, "player_browse", "sort_list");
    kit::click(*list.viewport(), second.center());
    kit::settle();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(menu->currentIndex(), 1);
  }
  EXPECT_EQ(page.model().sort(), GridPageModel::sorts[1]);
  // Tooltips, windows of their own too, are dark.
  QToolTip::showText(page.sortMenu().mapToGlobal(QPoint(4, 4)), "Sort", &page.sortMenu());
  kit::settle();
  QWidget* tip = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->inherits("QTipLabel") && window->isVisible()) tip = window;
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->palette().color(QPalette::ToolTipBase), brand::inkRaised());
  EXPECT_EQ(tip->palette().color(QPalette::ToolTipText), brand::text());
  QToolTip::hideText();
  settleUntil([&] { return !itemRequests().empty() && itemRequests().back().queryValue("sortBy") == "DateCreated,SortName"; });
}

}  // namespace
}  // namespace tamsel::player::browse::testing
