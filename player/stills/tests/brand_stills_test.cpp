// The brand stills on offscreen Qt: the player still's geometry (picture, caption lift, status pill),
// the transport, volume and menu copies, the library stills' tiles and titles, and every scene
// rendered at the window size to build/snapshots/player_stills/<scene>.png: 1280 × 800, not blank,
// the same image on a second render, and holding its sample titles.
#include <functional>
#include <set>

#include <QLabel>
#include <QPainter>

#include "platform/async/main_actor.h"
#include "platform/async/main_queue.h"
#include "platform/cloud_kv/cloud_kv_memory.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"
#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"
#include "platform/ui/testing/view_test_kit.h"
#include "player/brand/brand.h"
#include "player/browse/artwork.h"
#include "player/captions/views/caption_cue_view.h"
#include "player/client/jellyfin_cache_events.h"
#include "player/screen/scrub/scrubber.h"
#include "player/session/player_preferences.h"
#include "player/stills/brand_stills.h"
#include "player/stills/library_still.h"
#include "player/stills/player_still.h"
#include "player/stills/synthetic_film.h"

namespace tamsel::player::stills {
namespace {

namespace kit = platform::ui::testing;

// The widgets of type T under `root`, in creation order (dynamic_cast: the views have no Q_OBJECT,
// so findChildren<T*> would take every widget for one).
template <class T>
std::vector<T*> children(QWidget& root) {
  std::vector<T*> found;
  for (auto* widget : root.findChildren<QWidget*>())
    if (auto* typed = dynamic_cast<T*>(widget)) found.push_back(typed);
  return found;
}
std::vector<browse::Artwork*> artworks(QWidget& root) { return children<browse::Artwork>(root); }

struct StillsTest : kit::ViewTest {
  StillsTest() {
    env.main = &main;
    env.events = &events;
    env.artwork = BrandStills::sampleArtwork();
  }
  ~StillsTest() override {
    // The preferences' store mirrors on the pool: let it finish before the defaults go.
    platform::async::spawn(platform::async::Executor::pool(), store->prepare()).wait();
  }

  // Shows the view (the scrubber's callout lives in its window) and drives Qt and the main actor
  // until every artwork tile has its image.
  void settle(QWidget& view) {
    view.show();
    ASSERT_TRUE(main.runUntil([&] {
      kit::settle();
      for (auto* artwork : artworks(view))
        if (!artwork->hasImage()) return false;
      return true;
    }));
    kit::settle();
  }
  // The scene as a host draws it at the window size: a view of no fixed size fills the window; one
  // of a fixed size is drawn at that size and fitted, centred, on black.
  QImage render(QWidget& view) {
    const QSize window(int(windowSize.width), int(windowSize.height));
    const bool fixed = view.minimumSize() == view.maximumSize();
    if (!fixed) view.resize(window);
    settle(view);
    const QImage drawn = kit::image(view);
    if (drawn.size() == window) return drawn;
    QImage fitted(window, QImage::Format_ARGB32_Premultiplied);
    fitted.fill(Qt::black);
    QPainter painter(&fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize size = drawn.size().scaled(window, Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint((window.width() - size.width()) / 2, (window.height() - size.height()) / 2), size),
                      drawn);
    return fitted;
  }

  platform::ManualClock clock;
  platform::MainQueue queue;
  platform::async::MainActor main{queue};
  JellyfinCacheEvents events{queue};
  browse::BrowseEnvironment env;
  platform::testing::TempFolder folder{"stills"};
  std::shared_ptr<platform::UserDefaults> defaults = *platform::UserDefaults::openIn(folder.path(), "standard", clock);
  platform::MemoryCloudNetwork network{clock};
  std::shared_ptr<platform::CloudKeyValueStore> cloud = network.addDevice("A");
  std::shared_ptr<PlayerCloudStore> store =
      PlayerCloudStore::make(defaults, [this] { return cloud; }, [] { return platform::Date{}; });
  PlayerPreferences preferences{store, [] { return std::vector<std::string>{"en"}; }};
};

// Every text the view shows: labels, and the caption cues' boxes.
std::set<std::string> shownTexts(QWidget& root) {
  std::set<std::string> texts;
  for (auto* label : root.findChildren<QLabel*>()) texts.insert(label->text().toStdString());
  for (auto* cue : children<captions_views::CaptionCueView>(root))
    for (const auto& text : cue->texts()) texts.insert(text);
  return texts;
}
bool showsText(QWidget& root, const std::string& text) {
  for (const auto& shown : shownTexts(root))
    if (shown.find(text) != std::string::npos) return true;
  return false;
}

PlayerValues values() {
  return {.scene = Scene::dusk,
          .status = std::nullopt,
          .captions = true,
          .cue = stillCue(),
          .style = CaptionStyle::tamsel(),
          .transport = standardTransport(),
          .showsTransport = true};
}

TEST_F(StillsTest, ThePlayerStillPlacesTheFilmCaptionAndStatusByTheFixedPicture) {
  PlayerStill still(values(), nullptr);
  // 1920 × 804 fitted into 1280 × 800: 1280 × 536, with 132-point black bands above and below.
  auto* film = kit::find<SyntheticFilm>(still, "syntheticFilm");
  ASSERT_NE(film, nullptr);
  EXPECT_EQ(film->geometry(), QRect(0, 132, 1280, 536));
  EXPECT_EQ(film->hue(), 0);
  EXPECT_EQ(PlayerStill::captionLift(720, true), 16);
  EXPECT_EQ(PlayerStill::captionLift(700, true), 0);
  EXPECT_EQ(PlayerStill::captionLift(720, false), 0);
  auto* caption = kit::find(still, "stillCaption");
  ASSERT_NE(caption, nullptr);
  EXPECT_NEAR(caption->geometry().center().x(), 640, 1);  // centred on the picture, to the pixel
  EXPECT_NE(kit::find(still, "transportStill"), nullptr);
  EXPECT_EQ(kit::find(still, "captionStatusPill"), nullptr);

  // A style of another size draws at the preset's size and place.
  PlayerValues bigger = values();
  bigger.style.size *= 2;
  bigger.style.maxPoints *= 2;
  PlayerStill other(bigger, nullptr);
  EXPECT_EQ(kit::find(other, "stillCaption")->geometry().bottom(), caption->geometry().bottom());

  PlayerValues status = values();
  status.status = "Preparing captions\u2026";
  for (const bool transport : {true, false}) {
    status.showsTransport = transport;
    PlayerStill pill(status, nullptr);
    EXPECT_EQ(kit::find(pill, "stillCaption"), nullptr);  // the pill, never the caption
    auto* shown = kit::find(pill, "captionStatusPill");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->geometry().bottom() + 1, 800 - 114);
  }
  PlayerValues bare = values();
  bare.captions = false;
  bare.showsTransport = false;
  PlayerStill empty(bare, nullptr);
  EXPECT_EQ(kit::find(empty, "stillCaption"), nullptr);
  EXPECT_EQ(kit::find(empty, "transportStill"), nullptr);
  EXPECT_NE(kit::find(empty, "backPill"), nullptr);
  EXPECT_NE(kit::find(empty, "volumeStill"), nullptr);
}

TEST_F(StillsTest, TheScrubbingSceneFreezesItsProbeWithOrWithoutAThumbnail) {
  for (const bool thumbnail : {false, true}) {
    const auto scene = BrandStills::scrubbing(Scene::snow, demoChapters(), 6750, 2467,
                                              thumbnail ? std::optional(BrandStills::artworkImage(1, QSize(160, 90)))
                                                        : std::nullopt);
    settle(*scene);
    const auto callouts = children<screen::ScrubCallout>(*scene);
    ASSERT_EQ(callouts.size(), 1u) << thumbnail;
    EXPECT_TRUE(showsText(*callouts[0], "Harbour"));  // the chapter at 2467 s
    EXPECT_EQ(kit::find(*scene, "stillCaption"), nullptr);  // captions off
  }
}

TEST_F(StillsTest, TheFixedCopiesShowTheirValues) {
  TransportStill transport(standardTransport());
  EXPECT_EQ(kit::find<QLabel>(transport, "elapsed")->text(), "41:07");
  EXPECT_EQ(kit::find<QLabel>(transport, "total")->text(), "1:52:30");
  EXPECT_DEATH(TransportStill({0, -1, {}, std::nullopt}), "duration");

  VolumeStill closed(false), open(true);
  EXPECT_EQ(closed.sizeHint(), QSize(52, 44));  // the 44-point speaker and 4 points each side
  EXPECT_EQ(kit::find(closed, "volumeLevel"), nullptr);
  ASSERT_NE(kit::find(open, "volumeLevel"), nullptr);
  EXPECT_EQ(open.sizeHint().width(), 52 + 2 + 108);

  MenuStill none("Heading", {});
  auto* box = kit::find(none, "menuBox");
  EXPECT_EQ(box->minimumWidth(), 400);
  EXPECT_EQ(box->maximumWidth(), 400);
  EXPECT_EQ(box->sizeHint().height(), 12);
  MenuStill menu("Heading", {brand::CaptionEntry{"Polish"}, std::nullopt, brand::CaptionEntry{"English", "Translated"}});
  EXPECT_EQ(menu.findChildren<QWidget*>("menuSeparator").size(), 1);
  EXPECT_TRUE(showsText(menu, "English (Translated)"));
  EXPECT_TRUE(showsText(menu, "Polish"));
}

// The tiles' addresses in layout order under `root` with the object name of their cell.
std::vector<std::string> tileIndexes(QWidget& root, const char* cell) {
  std::vector<std::string> urls;
  for (auto* widget : root.findChildren<QWidget*>(cell))
    for (auto* artwork : artworks(*widget)) urls.push_back(artwork->url()->substr(15));
  return urls;
}

TEST_F(StillsTest, LibraryTilesTakeTheArtworkInTurn) {
  const auto three = BrandStills::sampleArtworkAddresses(3);
  LibraryStill library(env, three, brand::honey());
  using Urls = std::vector<std::string>;
  EXPECT_EQ(tileIndexes(library, "card"), (Urls{"0", "1", "2", "0"}));
  EXPECT_EQ(tileIndexes(library, "poster"), (Urls{"1", "2", "0", "1", "2", "0", "1"}));
  EpisodesStill episodes(env, three);
  Urls rows;
  for (auto* artwork : artworks(episodes)) rows.push_back(artwork->url()->substr(15));
  EXPECT_EQ(rows, (Urls{"2", "0", "1", "2"}));

  // Only the first card is hovered; only "The Long North" has a detail; years run from tile 4.
  EXPECT_EQ(library.findChildren<QWidget*>("hoverFace").size(), 1);
  const auto details = library.findChildren<QLabel*>("cardDetail");
  ASSERT_EQ(details.size(), 1);
  EXPECT_EQ(details[0]->text(), "S1 \u00B7 E4 \u00B7 The Thaw");
  std::vector<std::string> years;
  for (auto* label : library.findChildren<QLabel*>("posterYear")) years.push_back(label->text().toStdString());
  EXPECT_EQ(years, (Urls{"2023", "2024", "2019", "2020", "2021", "2022", "2023"}));
  // Every episode row carries the hover face; only the second shows it.
  EXPECT_EQ(episodes.findChildren<QWidget*>("hoverFace").size(), 4);

  // One address: every tile shows it; one that does not load leaves the plain tile.
  LibraryStill one(env, {"stills:artwork/5"}, brand::honey());
  LibraryStill broken(env, {"https://example.invalid/a.png"}, brand::honey());
  settle(one);
  for (auto* artwork : artworks(one)) EXPECT_EQ(*artwork->url(), "stills:artwork/5");
  main.runPending();
  kit::settle();
  for (auto* artwork : artworks(broken)) EXPECT_FALSE(artwork->hasImage());
  EXPECT_DEATH(LibraryStill(env, {}, brand::honey()), "artwork");
}

TEST_F(StillsTest, TheSidebarMarksHomeInEitherLook) {
  SidebarStill standard(brand::honey(), false), proposal(brand::honey(), true);
  standard.resize(230, 600);
  proposal.resize(230, 600);
  standard.show();
  proposal.show();
  kit::settle();
  const auto home = [](SidebarStill& sidebar) { return kit::findByText(sidebar, "Home").front()->parentWidget(); };
  const QImage plain = kit::image(*home(standard)), marked = kit::image(*home(proposal));
  // Standard: the accent fills the row; proposal: a faint honey tint with the honey mark at its edge.
  EXPECT_EQ(kit::colourFamily(plain.pixelColor(plain.width() - 4, plain.height() / 2)), kit::ColourFamily::orange);
  EXPECT_EQ(kit::colourFamily(marked.pixelColor(1, marked.height() / 2)), kit::ColourFamily::orange);
  EXPECT_NE(kit::colourFamily(marked.pixelColor(marked.width() - 4, marked.height() / 2)), kit::ColourFamily::orange);
  EXPECT_EQ(kit::findByText(standard, "Add Server\u2026").size(), 1u);
  EXPECT_EQ(kit::findByText(standard, SidebarStill::serverLine).size(), 1u);
}

struct Scene_ {
  const char* name;
  std::function<BrandStills::View(StillsTest&)> make;
  std::vector<std::string> titles;
};

std::vector<Scene_> scenes() {
  const std::vector<std::string> player{"Library", "41:07", "1:52:30", "I never thought we'd make it"};
  return {
      {"player-dusk", [](StillsTest&) { return BrandStills::player(Scene::dusk); }, player},
      {"player-snow", [](StillsTest&) { return BrandStills::player(Scene::snow); }, player},
      {"first-run", [](StillsTest& test) { return BrandStills::firstRun(Scene::dusk, test.preferences); },
       {"Library", "Audio by default"}},
      {"preparing", [](StillsTest&) { return BrandStills::preparing(Scene::snow); }, {"Preparing captions\u2026"}},
      {"scrubbing",
       [](StillsTest&) {
         return BrandStills::scrubbing(Scene::dusk, demoChapters(), 6750, 2467,
                                       BrandStills::artworkImage(3, QSize(320, 180)));
       },
       {"41:07", "Harbour"}},
      {"in-bar", [](StillsTest&) { return BrandStills::inBar(Scene::dusk); }, {"A czar jest"}},
      {"stacked-short", [](StillsTest&) { return BrandStills::stacked(Scene::snow, false, std::nullopt); },
       {"Dzień dobry,", "Good morning,"}},
      {"stacked-long",
       [](StillsTest&) { return BrandStills::stacked(Scene::dusk, true, CaptionStyle::RGBA{1, 0.8, 0.4, 1}); },
       {"atrybutem jego prestiżu", "A co jest"}},
      {"stacked-dub", [](StillsTest&) { return BrandStills::stackedDub(Scene::dusk); }, {"calling card"}},
      {"french", [](StillsTest&) { return BrandStills::french(0.8); }, {"Je ne sais pas", "I don't know"}},
      {"real-french", [](StillsTest&) { return BrandStills::realFrench(false); }, {"Comment ça va"}},
      {"real-french-swapped", [](StillsTest&) { return BrandStills::realFrench(true); }, {"She's the girl"}},
      {"captions-menu", [](StillsTest&) { return BrandStills::captionsMenu(); },
       {"Original unknown", "Original known: Polish"}},
      {"sidebar-options", [](StillsTest&) { return BrandStills::sidebarOptions(); }, {"Home", "Shows", "Add Server\u2026"}},
      {"episodes",
       [](StillsTest& test) { return BrandStills::episodes(test.env, BrandStills::sampleArtworkAddresses(4)); },
       {"Season 2", "1. My Overkill", "4. My Big Brother", "43m"}},
      {"library",
       [](StillsTest& test) { return BrandStills::library(test.env, BrandStills::sampleArtworkAddresses(11)); },
       {"Continue Watching", "Sintel", "The Long North", "Latest in Films", "Vesper"}},
      {"artwork-3", [](StillsTest&) { return BrandStills::artwork(3); }, {}},
      {"test-frame-3", [](StillsTest&) { return BrandStills::testFrame(3); }, {"4 \u00B7 Harbour"}},
      {"test-frame-7", [](StillsTest&) { return BrandStills::testFrame(7); }, {"8 \u00B7 Ice"}},
      {"placeholder-icon", [](StillsTest&) { return BrandStills::placeholderIcon(); }, {}},
      {"tv-one", [](StillsTest&) { return BrandStills::tv(QSizeF(1920, 800), TVCue::one, true, 1); },
       {"I never thought we'd make it this far north."}},
      {"tv-stacked", [](StillsTest&) { return BrandStills::tv(QSizeF(1920, 1080), TVCue::stacked, false, 1.2); },
       {"A czar jest"}},
  };
}

std::size_t distinctColours(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return colours.size();
}

TEST_F(StillsTest, EverySceneRendersTheSameNonBlankPictureWithItsTitles) {
  for (const auto& scene : scenes()) {
    SCOPED_TRACE(scene.name);
    const auto first = scene.make(*this);
    const QImage image = render(*first);
    EXPECT_EQ(image.size(), QSize(1280, 800));
    EXPECT_GT(distinctColours(image), 16u);
    for (const auto& title : scene.titles) EXPECT_TRUE(showsText(*first, title)) << title;
    const auto again = scene.make(*this);
    EXPECT_TRUE(render(*again) == image);
    const auto file = kit::snapshotFile("player_stills", scene.name);
    ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
    // The file as ffprobe reads it: a PNG of the window size.
    EXPECT_EQ(platform::testing::commandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                               "stream=codec_name,width,height -of csv=p=0 '" +
                                               file.string() + "'"),
              "png,1280,800\n");
  }
}

TEST_F(StillsTest, TheTelevisionStillDrawsGuidesOnlyWhenAsked) {
  const auto with = BrandStills::tv(QSizeF(1920, 800), TVCue::one, true, 1);
  const auto without = BrandStills::tv(QSizeF(1920, 800), TVCue::one, false, 1);
  EXPECT_NE(kit::find(*with, "tvGuides"), nullptr);
  EXPECT_EQ(kit::find(*without, "tvGuides"), nullptr);
  settle(*with);
  const QImage guided = kit::image(*with);
  EXPECT_EQ(kit::colourFamily(guided.pixelColor(81, 540)), kit::ColourFamily::green);  // the safe area's edge
  EXPECT_TRUE(std::isinf(BrandStills::tvStyle().maxPoints));
  EXPECT_DEATH(BrandStills::testFrame(10), "test frame");
}

}  // namespace
}  // namespace tamsel::player::stills
