#include "player/stills/player_still.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/base/check.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/capsule.h"
#include "player/browse/view_helpers.h"
#include "player/captions/views/caption_cue_view.h"
#include "player/captions/views/caption_overlay.h"
#include "player/screen/scrub/scrub_track.h"
#include "player/screen/audio_preference_ask.h"
#include "player/screen/caption_status.h"
#include "player/screen/feedback.h"
#include "player/screen/scrub/scrubber.h"
#include "player/stills/still_parts.h"
#include "player/stills/synthetic_film.h"

namespace tamsel::player::stills {

namespace {

using browse::TextStyle;

// A glyph at 21 points in a 44 × 44 frame (the bar's and the pill's buttons, with nothing to do).
QLabel* glyph(const char* symbol, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString("glyph:") + symbol);
  label->setFixedSize(44, 44);
  label->setAlignment(Qt::AlignCenter);
  label->setPixmap(platform::ui::symbolPixmap(symbol, 21, Qt::white));
  return label;
}

// The volume pill's level slider at 70 %: a 96 × 4 track with 12 points before it, 44 high.
class LevelStill : public QWidget {
 public:
  static constexpr double level = 0.7, track = 96;
  explicit LevelStill(QWidget* parent) : QWidget(parent) {
    setObjectName("volumeLevel");
    setFixedSize(12 + int(track), 44);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(12, (height() - 4) / 2.0, track, 4);
    fillCapsule(painter, bar, brand::withOpacity(Qt::white, 0.22));
    fillCapsule(painter, QRectF(bar.left(), bar.top(), track * level, bar.height()), brand::honey());
  }
};

// A menu's separator: a 1-point inkLine rule, 5 points above and below, 10 points in from each side.
class MenuRule : public QWidget {
 public:
  explicit MenuRule(QWidget* parent) : QWidget(parent) {
    setObjectName("menuSeparator");
    setFixedHeight(11);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRectF(10, 5, width() - 20, 1), brand::inkLine()); }
};

// The menu's box: inkRaised in a 10-point rounded rectangle with a 1-point inkLine border inside it.
class MenuBox : public QWidget {
 public:
  explicit MenuBox(QWidget* parent) : QWidget(parent) { setObjectName("menuBox"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect();
    painter.fillPath(brand::roundedRect(box, 10), brand::inkRaised());
    painter.fillPath(brand::insideStroke(box, 1, 10), brand::inkLine());
  }
};

// The back button's fixed copy: "chevron.left" and "Library" on a capsule surface.
QWidget* backPill(QWidget* parent) {
  auto* pill = new brand::TransportSurface(-1, parent);
  pill->setObjectName("backPill");
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(6);
  const double points = browse::pointSize(TextStyle::body);
  auto* chevron = new QLabel(pill);
  chevron->setPixmap(platform::ui::symbolPixmap("chevron.left", int(points), Qt::white));
  row->addWidget(chevron);
  row->addWidget(browse::textLabel(QObject::tr("Library").toStdString(), TextStyle::body, Qt::white, "backPillTitle",
                                   QFont::Medium));
  return pill;
}

}  // namespace

TransportValues standardTransport() { return {transportTime, transportDuration, demoChapters(), std::nullopt}; }

TransportStill::TransportStill(const TransportValues& values, QWidget* parent) : QWidget(parent) {
  TAMSEL_CHECK(values.duration >= 0, "a transport still's duration is not negative");
  setObjectName("transportStill");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(16, 16, 16, 16);
  auto* surface = new brand::TransportSurface(12, this);
  outer->addWidget(surface);
  auto* bar = new QHBoxLayout(surface);
  bar->setContentsMargins(16, 10, 16, 10);
  bar->setSpacing(4);
  auto* times = new QHBoxLayout;
  times->setContentsMargins(6, 0, 6, 0);
  times->setSpacing(10);
  const auto clock = [&](double seconds, const char* name) {
    // Equal-width digits: the system sans faces here draw tabular figures by default (Qt 6.4 sets no
    // OpenType features).
    return browse::textLabel(chrome::defaultClock(seconds), TextStyle::callout, Qt::white, name);
  };
  times->addWidget(clock(values.time, "elapsed"));
  std::optional<screen::ScrubStill> still;
  if (values.probe) still = screen::ScrubStill{values.probe->first, values.probe->second};
  auto* scrubber = new screen::Scrubber([](double) {}, [] {}, std::move(still), surface);
  scrubber->set({.value = values.time,
                 .buffered = values.time + 6,
                 .lower = 0,
                 .upper = values.duration,
                 .chapters = values.chapters,
                 .thumbnails = nullptr});
  times->addWidget(scrubber, 1);
  times->addWidget(clock(values.duration, "total"));
  bar->addLayout(times, 1);
  bar->addWidget(glyph("airplay.audio", surface));
  bar->addWidget(glyph("waveform", surface));
  auto* captions = new QWidget(surface);
  captions->setObjectName("glyph:captions");
  captions->setFixedSize(44, 44);
  auto* centred = new QVBoxLayout(captions);
  centred->setContentsMargins(0, 0, 0, 0);
  auto* on = new screen::CaptionsGlyph(true, captions);
  on->setStyleSheet("color: white;");
  centred->addWidget(on, 0, Qt::AlignCenter);
  bar->addWidget(captions);
  bar->addWidget(glyph("arrow.up.left.and.arrow.down.right", surface));
}

VolumeStill::VolumeStill(bool open, QWidget* parent) : brand::TransportSurface(-1, parent) {
  setObjectName("volumeStill");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 0);
  row->setSpacing(2);
  if (open) row->addWidget(new LevelStill(this));
  row->addWidget(glyph("speaker.wave.3.fill", this));
}

MenuStill::MenuStill(const std::string& heading, const brand::CaptionMenuList& entries, QWidget* parent) : QWidget(parent) {
  setObjectName("menuStill");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(browse::textLabel(heading, TextStyle::caption, brand::textSecondary(), "menuHeading",
                                      QFont::DemiBold));
  auto* box = new MenuBox(this);
  box->setFixedWidth(400);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(0, 6, 0, 6);
  rows->setSpacing(0);
  for (const auto& entry : entries) {
    if (!entry) {
      rows->addWidget(new MenuRule(box));
      continue;
    }
    const std::string text = entry->detail ? entry->name + " (" + *entry->detail + ")" : entry->name;
    auto* row = browse::textLabel(text, TextStyle::body, brand::text(), "menuEntry");
    row->setContentsMargins(12, 4, 12, 4);
    row->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
    rows->addWidget(row);
  }
  column->addWidget(box, 0, Qt::AlignLeading);
  column->addStretch(1);
}

double PlayerStill::captionLift(double blockBottom, bool showsTransport) {
  // The transport's band: 88 points for the bar and 8 more of air.
  return showsTransport ? std::max(0.0, blockBottom - (windowSize.height - 88 - 8)) : 0.0;
}

PlayerStill::PlayerStill(PlayerValues values, PlayerPreferences* preferences, QWidget* parent) : QWidget(parent) {
  TAMSEL_CHECK(!values.ask || preferences, "a player still that asks about audio needs the preferences it writes");
  setObjectName("playerStill");
  setFixedSize(int(windowSize.width), int(windowSize.height));
  forceDark(*this);
  const auto layout = captions_views::CueOverlay::layout(QSizeF(windowSize.width, windowSize.height),
                                                        PictureSize{filmSize.width, filmSize.height},
                                                        CaptionStyle::tamsel(), captions_views::CaptionMetrics::standard());
  const auto& picture = layout.picture;
  const auto at = [](double x, double y, QSize size) { return QRect(int(std::round(x)), int(std::round(y)), size.width(), size.height()); };

  auto* film = new SyntheticFilm(values.scene, 0, this);
  film->setGeometry(at(picture.x, picture.y, QSize(int(std::round(picture.width)), int(std::round(picture.height)))));

  if (values.status) {
    auto* pill = new screen::CaptionStatusPill(*values.status, 1.4, this);
    const QSize size = pill->sizeHint();
    pill->setGeometry(at((windowSize.width - size.width()) / 2, windowSize.height - 114 - size.height(), size));
  } else if (values.captions) {
    auto* cue = new captions_views::CaptionCueView(values.cue, values.style, layout.points, values.now, picture.width, this);
    cue->setObjectName("stillCaption");
    const QSize ideal = cue->sizeHint();
    const QSize size(int(std::min<double>(ideal.width(), layout.block.width)), ideal.height());
    const double bottom = layout.block.bottom() - captionLift(layout.block.bottom(), values.showsTransport);
    cue->setGeometry(at(picture.midX() - size.width() / 2.0, bottom - size.height(), size));
  }

  if (values.centre) {
    auto* centre = new screen::CenterPlayGlyph(true, 44, this);
    const QSize size = centre->size();
    centre->setGeometry(at((windowSize.width - size.width()) / 2, (windowSize.height - size.height()) / 2, size));
  }
  auto* back = backPill(this);
  back->setGeometry(at(14, 14, back->sizeHint()));
  auto* volume = new VolumeStill(values.volumeOpen, this);
  const QSize volumeSize = volume->sizeHint();
  volume->setGeometry(at(windowSize.width - 14 - volumeSize.width(), 14, volumeSize));
  if (values.ask) {
    auto* ask = new screen::AudioPreferenceAsk(*preferences, [] {}, {}, this);
    const QSize size = ask->sizeHint();
    ask->setGeometry(at((windowSize.width - size.width()) / 2, 14, size));
  }
  if (values.showsTransport) {
    auto* transport = new TransportStill(values.transport, this);
    const int height = transport->sizeHint().height();
    transport->setGeometry(0, int(windowSize.height) - height, int(windowSize.width), height);
  }
}

void PlayerStill::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

}  // namespace tamsel::player::stills
