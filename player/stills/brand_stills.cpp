#include "player/stills/brand_stills.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <QBuffer>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/brand/caption_names.h"
#include "player/stills/library_still.h"
#include "player/stills/still_parts.h"
#include "player/stills/player_still.h"
#include "player/stills/synthetic_film.h"
#include "player/stills/tv_still.h"
#include "player/stills/wing_icon.h"

namespace tamsel::player::stills {

namespace {

constexpr std::string_view artworkPrefix = "stills:artwork/";

// The player scene every other one starts from: captions on with the still cue in the preset style,
// the standard transport shown, the centre glyph on, nothing else.
PlayerValues playerScene(Scene scene) {
  return {.scene = scene,
          .status = std::nullopt,
          .captions = true,
          .cue = stillCue(),
          .style = CaptionStyle::tamsel(),
          .transport = standardTransport(),
          .centre = true,
          .showsTransport = true};
}

// A scene without transport, centre glyph, question or open volume: the caption studies.
PlayerValues captionScene(Scene scene, DisplayCue cue, CaptionStyle style) {
  PlayerValues values = playerScene(scene);
  values.cue = std::move(cue);
  values.style = std::move(style);
  values.centre = values.showsTransport = false;
  return values;
}

BrandStills::View still(PlayerValues values, PlayerPreferences* preferences = nullptr) {
  return std::make_unique<PlayerStill>(std::move(values), preferences);
}

// A dark page stretching to whatever it is given, its content centred.
std::unique_ptr<QWidget> darkPage(const char* name) {
  auto page = std::make_unique<QWidget>();
  page->setObjectName(name);
  forceDark(*page);
  page->setAutoFillBackground(true);
  return page;
}

}  // namespace

BrandStills::View BrandStills::player(Scene scene) { return still(playerScene(scene)); }

BrandStills::View BrandStills::firstRun(Scene scene, PlayerPreferences& preferences) {
  PlayerValues values = playerScene(scene);
  values.volumeOpen = values.ask = true;
  return still(std::move(values), &preferences);
}

BrandStills::View BrandStills::preparing(Scene scene) {
  PlayerValues values = playerScene(scene);
  values.status = "Preparing captions\u2026";
  return still(std::move(values));
}

BrandStills::View BrandStills::scrubbing(Scene scene, std::vector<Chapter> chapters, double duration, double at,
                                         std::optional<QImage> thumbnail) {
  PlayerValues values = playerScene(scene);
  values.captions = false;
  values.transport = {at, duration, std::move(chapters), std::pair{at, std::move(thumbnail)}};
  return still(std::move(values));
}

BrandStills::View BrandStills::inBar(Scene scene) {
  return still(captionScene(scene, stackedCue(true), CaptionStyle::tamsel()));
}

BrandStills::View BrandStills::stacked(Scene scene, bool long_, std::optional<CaptionStyle::RGBA> reference) {
  CaptionStyle style = CaptionStyle::tamsel();
  if (reference) style.reference = reference;
  PlayerValues values = captionScene(scene, stackedCue(long_), std::move(style));
  values.showsTransport = true;
  return still(std::move(values));
}

BrandStills::View BrandStills::stackedDub(Scene scene) {
  PlayerValues values = captionScene(scene, dubCue(), CaptionStyle::tamsel());
  values.showsTransport = true;
  return still(std::move(values));
}

BrandStills::View BrandStills::french(double scale) {
  CaptionStyle style = CaptionStyle::tamsel();
  style.originalScale = scale;
  return still(captionScene(Scene::dusk, frenchCue(), std::move(style)));
}

BrandStills::View BrandStills::realFrench(bool swapped) {
  PlayerValues values = captionScene(Scene::dusk, realFrenchCue(swapped), CaptionStyle::tamsel());
  values.now = realFrenchNow;
  return still(std::move(values));
}

BrandStills::View BrandStills::captionsMenu() {
  const std::vector<engine::CaptionLanguage> preferred{{"English"}, {"French"}};
  const brand::CaptionNames unknown(sampleAudioTracks(), 1, {}, std::nullopt, std::nullopt);
  const brand::CaptionNames polish(sampleAudioTracks(), 1, {}, "pl", std::nullopt);
  auto page = darkPage("captionsMenu");
  brand::brandPage(*page);
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(24, 24, 24, 24);
  auto* row = new QHBoxLayout;
  row->setSpacing(24);
  row->addWidget(new MenuStill("Original unknown", unknown.menu(preferred), page.get()), 0, Qt::AlignTop);
  row->addWidget(new MenuStill("Original known: Polish", polish.menu(preferred), page.get()), 0, Qt::AlignTop);
  column->addLayout(row);
  column->setAlignment(row, Qt::AlignCenter);
  return page;
}

BrandStills::View BrandStills::sidebarOptions() {
  auto page = darkPage("sidebarOptions");
  auto* centre = new QVBoxLayout(page.get());
  auto* box = new QWidget(page.get());
  box->setFixedSize(520, 420);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (const bool proposal : {false, true}) {
    auto* sidebar = new SidebarStill(brand::honey(), proposal, box);
    sidebar->setFixedWidth(260);
    row->addWidget(sidebar);
  }
  centre->addWidget(box, 0, Qt::AlignCenter);
  return page;
}

BrandStills::View BrandStills::episodes(const browse::BrowseEnvironment& env, std::vector<std::string> artwork) {
  return std::make_unique<EpisodesStill>(env, std::move(artwork));
}

BrandStills::View BrandStills::library(const browse::BrowseEnvironment& env, std::vector<std::string> artwork) {
  return std::make_unique<LibraryStill>(env, std::move(artwork), brand::honey());
}

BrandStills::View BrandStills::artwork(int index) {
  return std::make_unique<SyntheticFilm>(artworkScene(index), artworkHue(index));
}

BrandStills::View BrandStills::testFrame(int index) {
  const std::string text = testFrameText(index);  // checks the index
  auto frame = std::make_unique<QWidget>();
  frame->setObjectName("testFrame");
  frame->setFixedSize(int(filmSize.width), int(filmSize.height));
  (new SyntheticFilm(testFrameScene(index), testFrameHue(index), frame.get()))->setGeometry(frame->rect());
  auto* label = new QLabel(QString::fromStdString(text), frame.get());
  label->setObjectName("testFrameTitle");
  QFont font = label->font();
  font.setPixelSize(96);
  font.setBold(true);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::white);
  label->setPalette(palette);
  auto* shadow = new QGraphicsDropShadowEffect(label);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.33f));
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 0);
  label->setGraphicsEffect(shadow);
  label->adjustSize();
  label->move(60, 60);
  return frame;
}

BrandStills::View BrandStills::placeholderIcon() { return std::make_unique<PlaceholderWingIcon>(); }

BrandStills::View BrandStills::tv(QSizeF display, TVCue cue, bool guides, double scale) {
  return std::make_unique<TVStill>(display, tvCue(cue), guides, scale, tvStyle());
}

CaptionStyle BrandStills::tvStyle() {
  CaptionStyle style = CaptionStyle::tamsel();
  style.maxPoints = std::numeric_limits<double>::infinity();
  return style;
}

std::vector<std::string> BrandStills::sampleArtworkAddresses(int count) {
  std::vector<std::string> addresses;
  for (int i = 0; i < count; ++i) addresses.push_back(std::string(artworkPrefix) + std::to_string(i));
  return addresses;
}

QImage BrandStills::artworkImage(int index, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  SyntheticFilm::paint(painter, QSizeF(size), artworkScene(index), artworkHue(index));
  return image;
}

browse::BrowseEnvironment::ArtworkSource BrandStills::sampleArtwork() {
  return [](std::string url) -> platform::async::Async<std::optional<browse::BrowseEnvironment::Bytes>> {
    int index = -1;
    if (!url.starts_with(artworkPrefix)) co_return std::nullopt;
    const char* first = url.data() + artworkPrefix.size();
    const char* last = url.data() + url.size();
    const auto [end, error] = std::from_chars(first, last, index);
    if (error != std::errc() || end != last || first == last || index < 0) co_return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    artworkImage(index, QSize(640, 360)).save(&buffer, "PNG");
    co_return browse::BrowseEnvironment::Bytes(png.begin(), png.end());
  };
}

}  // namespace tamsel::player::stills
