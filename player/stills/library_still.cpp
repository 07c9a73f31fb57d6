#include "player/stills/library_still.h"

#include <cmath>
#include <optional>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/base/check.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/browse/artwork.h"
#include "player/browse/progress_marks.h"
#include "player/browse/view_helpers.h"
#include "player/stills/still_parts.h"

namespace tamsel::player::stills {

namespace {

using browse::TextStyle;

// Cut to one line at `width` with an ellipsis.
QLabel* oneLine(const std::string& text, TextStyle style, const QColor& colour, int width, const char* name,
                std::optional<QFont::Weight> weight = std::nullopt) {
  auto* label = browse::textLabel(text, style, colour, name, weight);
  label->setText(QFontMetrics(label->font()).elidedText(QString::fromStdString(text), Qt::ElideRight, width));
  label->setFixedWidth(width);
  return label;
}

// The shelf heading: title-3 text at bold weight in Brand.text.
QLabel* shelfTitle(const std::string& title) {
  return browse::textLabel(title, TextStyle::title3, brand::text(), "shelfTitle", QFont::Bold);
}

// An artwork tile `width` wide at `aspect`, with what the still lays over it.
class Tile : public QWidget {
 public:
  Tile(const browse::BrowseEnvironment& env, const std::string& url, double aspect, int width, QWidget* parent)
      : QWidget(parent) {
    setObjectName("tile");
    setFixedSize(width, int(std::lround(width / aspect)));
    artwork_ = new browse::Artwork(env, url, aspect, this);
    artwork_->setGeometry(rect());
  }
  browse::Artwork& artwork() const { return *artwork_; }

  // A progress bar at `percent`, 6 points in from the bottom and both sides.
  void progress(double percent) {
    auto* bar = new browse::ProgressFill(percent, this);
    bar->setGeometry(6, height() - 6 - browse::ProgressFill::height, width() - 12, browse::ProgressFill::height);
  }
  // The hover face: a 0.45 shade clipped to the tile's rounded rectangle and a resume face of `size`,
  // both centred, shown or carried invisibly.
  void hoverFace(double size, bool shown) {
    auto* face = new QWidget(this);
    face->setObjectName("hoverFace");
    face->setGeometry(rect());
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* shade = new browse::PlayShade(0.45, face);
    shade->setGeometry(rect());
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), browse::Artwork::cornerRadius, browse::Artwork::cornerRadius);
    shade->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
    auto* resume = new browse::ResumeButtonFace(size, face);
    resume->move((width() - resume->width()) / 2, (height() - resume->height()) / 2);
    // Fully opaque or fully transparent only: a transparent face stays in the tree, hidden (an
    // opacity effect here would nest with the resume face's own shadow, which Qt cannot paint).
    face->setVisible(shown);
  }

 private:
  browse::Artwork* artwork_;
};

const std::string& tileURL(const std::vector<std::string>& artwork, int k) {
  return artwork[static_cast<std::size_t>(k) % artwork.size()];
}

// A shelf: its title over a row of items, 14 points apart, that scrolls sideways without indicators.
QWidget* shelf(const std::string& title, const std::vector<QWidget*>& items) {
  auto* shelf = new QWidget;
  shelf->setObjectName("shelf");
  auto* column = new QVBoxLayout(shelf);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* heading = shelfTitle(title);
  heading->setContentsMargins(browse::standardPadding, 0, browse::standardPadding, 0);
  column->addWidget(heading);
  QHBoxLayout* row = nullptr;
  auto* strip = browse::horizontalStrip(row);
  strip->viewport()->setAutoFillBackground(false);
  strip->widget()->setAutoFillBackground(false);
  row->setAlignment(Qt::AlignTop | Qt::AlignLeading);
  int height = 0;
  for (auto* item : items) {
    row->addWidget(item, 0, Qt::AlignTop);
    height = std::max(height, item->sizeHint().height());
  }
  row->addStretch(1);
  strip->setFixedHeight(height);
  column->addWidget(strip);
  return shelf;
}

}  // namespace

SidebarStill::SidebarStill(QColor accent, bool proposal, QWidget* parent) : QWidget(parent) {
  setObjectName(proposal ? "sidebarStillProposal" : "sidebarStill");
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgbF(0.155f, 0.155f, 0.155f));
  setPalette(palette);
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 0, 10, 0);
  column->setSpacing(2);
  auto* server = browse::textLabel(serverLine, TextStyle::subheadline, brand::textSecondary(), "serverLine", QFont::Bold);
  server->setContentsMargins(10, 44, 10, 4);
  column->addWidget(server);

  // One row: symbol and title, 8 points in, at least 28 high, over a 6-point rounded fill.
  class Row : public QWidget {
   public:
    Row(const QString& title, const char* symbol, bool selected, bool proposal, QColor accent, QWidget* parent)
        : QWidget(parent), selected_(selected), proposal_(proposal), accent_(accent) {
      setObjectName("sidebarRow");
      setMinimumHeight(28);
      const QColor titleColour = !selected ? primaryColour(*parent) : proposal ? brand::text() : QColor(Qt::white);
      const QColor symbolColour = !proposal ? titleColour : selected ? brand::honey() : secondaryColour(*parent);
      auto* row = new QHBoxLayout(this);
      row->setContentsMargins(8, 0, 8, 0);
      row->setSpacing(6);
      auto* icon = new QLabel(this);
      icon->setObjectName(QString("symbol:") + symbol);
      icon->setPixmap(platform::ui::symbolPixmap(symbol, 15, symbolColour));
      row->addWidget(icon);
      row->addWidget(browse::textLabel(title.toStdString(), TextStyle::body, titleColour, "sidebarRowTitle",
                                       proposal && selected ? QFont::DemiBold : QFont::Normal));
      row->addStretch(1);
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      if (!selected_) return;
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      painter.setBrush(proposal_ ? brand::withOpacity(brand::honey(), 0.16) : accent_);
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
      if (proposal_) fillCapsule(painter, QRectF(-1, (height() - 16) / 2.0, 3, 16), brand::honey());
    }

   private:
    bool selected_, proposal_;
    QColor accent_;
  };
  const auto add = [&](const char* title, const char* symbol, bool selected) {
    column->addWidget(new Row(QString::fromUtf8(title), symbol, selected, proposal, accent, this));
  };
  add("Home", "house", true);
  add("Search", "magnifyingglass", false);
  add("Films", "film", false);
  add("Shows", "tv", false);
  column->addSpacing(14);
  add("Add Server\u2026", "plus.circle", false);
  column->addStretch(1);
}

LibraryStill::LibraryStill(const browse::BrowseEnvironment& env, std::vector<std::string> artwork, QColor accent,
                           QWidget* parent)
    : QWidget(parent) {
  TAMSEL_CHECK(!artwork.empty(), "a library still needs at least one artwork address");
  setObjectName("libraryStill");
  setFixedSize(1280, 800);
  forceDark(*this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* sidebar = new SidebarStill(accent, false, this);
  sidebar->setFixedWidth(230);
  row->addWidget(sidebar);

  struct Card {
    const char* title;
    std::optional<const char*> detail;
    double percent;
    bool hovered;
  };
  const Card cards[] = {{"Sintel", std::nullopt, 62, true},
                        {"The Long North", "S1 \u00B7 E4 \u00B7 The Thaw", 30, false},
                        {"Harbour Lights", std::nullopt, 81, false},
                        {"Paper Moons", std::nullopt, 12, false}};
  std::vector<QWidget*> watching;
  for (int k = 0; k < 4; ++k) {
    const Card& card = cards[k];
    auto* cell = new QWidget;
    cell->setObjectName("card");
    cell->setFixedWidth(260);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* tile = new Tile(env, tileURL(artwork, k), 16.0 / 9, 260, cell);
    if (card.hovered) tile->hoverFace(30, true);
    tile->progress(card.percent);
    column->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(oneLine(card.title, TextStyle::title3, primaryColour(*this), 260, "cardTitle", QFont::Medium));
    if (card.detail) texts->addWidget(oneLine(*card.detail, TextStyle::callout, brand::textSecondary(), 260, "cardDetail"));
    column->addLayout(texts);
    watching.push_back(cell);
  }
  const char* posters[] = {"Ember", "Low Tide", "Glass", "Orchard", "Kestrel", "Salt", "Vesper"};
  std::vector<QWidget*> latest;
  for (int k = 4; k <= 10; ++k) {
    auto* cell = new QWidget;
    cell->setObjectName("poster");
    cell->setFixedWidth(140);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(new Tile(env, tileURL(artwork, k), 2.0 / 3, 140, cell));
    column->addWidget(oneLine(posters[k - 4], TextStyle::callout, primaryColour(*this), 140, "posterTitle"));
    column->addWidget(browse::textLabel(std::to_string(k % 6 + 2019), TextStyle::caption, brand::textSecondary(),
                                        "posterYear"));
    latest.push_back(cell);
  }

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("libraryShelves");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* page = new QWidget;
  brand::brandPage(*page);
  auto* shelves = new QVBoxLayout(page);
  shelves->setContentsMargins(0, browse::standardPadding, 0, browse::standardPadding);
  shelves->setSpacing(26);
  shelves->addWidget(shelf("Continue Watching", watching));
  shelves->addWidget(shelf("Latest in Films", latest));
  shelves->addStretch(1);
  scroll->setWidget(page);
  brand::brandPage(*scroll->viewport());
  row->addWidget(scroll, 1);
}

EpisodesStill::EpisodesStill(const browse::BrowseEnvironment& env, std::vector<std::string> artwork, QWidget* parent)
    : QWidget(parent) {
  TAMSEL_CHECK(!artwork.empty(), "an episodes still needs at least one artwork address");
  setObjectName("episodesStill");
  setFixedSize(900, 700);
  forceDark(*this);
  brand::brandPage(*this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(14);
  column->addWidget(shelfTitle("Season 2"));
  const char* titles[] = {"My Overkill", "My Nightingale", "My Case Study", "My Big Brother"};
  for (int i = 0; i < 4; ++i) {
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* tile = new Tile(env, tileURL(artwork, i + 2), 16.0 / 9, 220, this);
    if (i == 0) tile->progress(40);
    tile->hoverFace(26, i == 1);
    row->addWidget(tile, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(browse::textLabel(QObject::tr("%1. %2").arg(i + 1).arg(titles[i]).toStdString(),
                                       TextStyle::headline, primaryColour(*this), "episodeLine"));
    texts->addWidget(browse::textLabel("43m", TextStyle::caption, brand::textSecondary(), "runningTime"));
    auto* overview = browse::textLabel(
        "An episode overview runs here for two or three lines, as the server sends it, in the secondary tone.",
        TextStyle::callout, brand::textSecondary(), "overview");
    overview->setWordWrap(true);
    overview->setMaximumHeight(3 * QFontMetrics(overview->font()).lineSpacing());  // at most three lines
    overview->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    texts->addWidget(overview);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    column->addLayout(row);
  }
  column->addStretch(1);
}

}  // namespace tamsel::player::stills
