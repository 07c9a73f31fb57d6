#include "player/screen/transport_bar.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QRadialGradient>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/chrome/chip.h"
#include "player/chrome/track_presets.h"
#include "player/model/picture_in_picture.h"
#include "player/model/player_model.h"
#include "player/screen/caption_status.h"
#include "player/chrome/fade.h"
#include "player/screen/feedback.h"
#include "player/screen/playhead.h"

namespace tamsel::player::screen {

namespace {

// An icon target: the glyph at 21 points in a 44 × 44 frame that takes clicks everywhere.
QToolButton* iconButton(const char* name, const char* symbol, const QString& help, QWidget* parent, int frame = 44,
                        int glyph = 21) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setAutoRaise(true);
  button->setFixedSize(frame, frame);
  button->setIconSize(QSize(glyph, glyph));
  if (symbol) button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, glyph, Qt::white)));
  button->setToolTip(help);
  button->setAccessibleName(help);
  button->setStyleSheet("QToolButton { border: none; background: transparent; }");
  // The style sheet leaves the style no focus frame to draw: the ring lies on a layer over it.
  platform::ui::showFocusRingOn(*button, frame / 2.0);
  return button;
}

// Drawn only when the symbol or the icon's size changed: the bar refreshes on every layout pass.
void setSymbol(QToolButton* button, const char* symbol) {
  const int size = button->iconSize().width();
  if (button->property("symbol").toString() == symbol && button->property("symbolSize").toInt() == size) return;
  button->setIcon(QIcon(platform::ui::symbolPixmap(symbol, size, Qt::white)));
  button->setProperty("symbol", symbol);
  button->setProperty("symbolSize", size);
}

}  // namespace

TransportBar::TransportBar(std::shared_ptr<PlayerModel> model, Playhead* playhead, Hooks hooks, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), hooks_(std::move(hooks)) {
  setObjectName("transportBar");
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(4);
  playhead->setParent(this);
  row_->addWidget(playhead, 1);

  options_ = iconButton("playbackOptions", "ellipsis", tr("Playback Options"), this);
  options_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(options_);
  menu->setObjectName("playbackOptionsMenu");
  // Built when it opens, from the values of that moment.
  connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
    menu->clear();
    fillMenu(*menu, hooks_.menuItems());
  });
  options_->setMenu(menu);
  row_->addWidget(options_);

  icons_ = new QWidget(this);
  auto* group = new QHBoxLayout(icons_);
  group->setContentsMargins(0, 0, 0, 0);
  group->setSpacing(4);
  captions_ = iconButton("captionsButton", nullptr, tr("Audio & Subtitles"), icons_);
  auto* glyphBox = new QVBoxLayout(captions_);
  glyphBox->setContentsMargins(8, 10, 8, 10);
  captionsGlyph_ = new CaptionsGlyph(false, captions_);
  captionsGlyph_->setAttribute(Qt::WA_TransparentForMouseEvents);
  captionsGlyph_->setStyleSheet("color: white;");  // its foreground, under the button's style sheet
  glyphBox->addWidget(captionsGlyph_, 0, Qt::AlignCenter);
  connect(captions_, &QToolButton::clicked, this, [this] {
    if (hooks_.audioSubtitles) hooks_.audioSubtitles();
  });
  group->addWidget(captions_);
  pip_ = iconButton("pipButton", "pip.enter", tr("Picture in Picture"), icons_);
  connect(pip_, &QToolButton::clicked, this, [this] {
    if (const auto& pip = model_->pip(); pip && pip->possible()) pip->toggle();
  });
  group->addWidget(pip_);
  fullScreen_ = iconButton("fullScreenButton", nullptr, {}, icons_);
  fullScreen_->setShortcut(QKeySequence(Qt::Key_F));
  connect(fullScreen_, &QToolButton::clicked, this, [this] {
    if (hooks_.toggleFullScreen) hooks_.toggleFullScreen();
  });
  group->addWidget(fullScreen_);
  row_->addWidget(icons_);
  setCompact(false);
}

void TransportBar::setAirPlayButton(QWidget* button) {
  button->setParent(this);
  row_->insertWidget(1, button);
}

void TransportBar::setCompact(bool compact) {
  compact_ = compact;
  options_->setVisible(compact);
  icons_->setVisible(!compact);
  refresh();
}

void TransportBar::refresh() {
  setEnabled(model_->engine() != nullptr);
  captionsGlyph_->setOn(model_->captions().has_value());
  // Picture in picture only where this system has a controller for the title's picture.
  const auto& pip = model_->pip();
  pip_->setVisible(pip && pip->possible());
  if (pip) setSymbol(pip_, pip->active() ? "pip.exit" : "pip.enter");
  const bool full = hooks_.fullScreen && hooks_.fullScreen();
  setSymbol(fullScreen_, full ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right");
  fullScreen_->setToolTip(full ? tr("Exit Full Screen (F)") : tr("Full Screen (F)"));
  fullScreen_->setAccessibleName(fullScreen_->toolTip());
}

TransportRow::TransportRow(std::shared_ptr<PlayerModel> model, platform::Clock& clock, std::function<void()> touched,
                           std::function<void()> refresh, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      clock_(clock),
      touched_(std::move(touched)),
      refreshTransport_(std::move(refresh)) {
  setObjectName("transportRow");
  row_ = new QHBoxLayout(this);
  row_->setSpacing(0);
  previous_ = iconButton("previousEpisode", "backward.end.fill", {}, this, 54, 26);
  connect(previous_, &QToolButton::clicked, this, [this] {
    if (model_->onPreviousEpisode()) model_->onPreviousEpisode()();
  });
  next_ = iconButton("nextEpisode", "forward.end.fill", {}, this, 54, 26);
  connect(next_, &QToolButton::clicked, this, [this] {
    if (model_->onNextEpisode()) model_->onNextEpisode()();
  });
  build();
}

TransportRow::~TransportRow() = default;

void TransportRow::build() {
  // Sizes change with the compact rule, so the cluster is made again for each.
  clusterFade_.reset();
  delete cluster_;
  while (QLayoutItem* item = row_->takeAt(0)) delete item;
  const bool small = compact_;
  row_->setContentsMargins(small ? 10 : 32, 0, small ? 10 : 32, 0);
  cluster_ = new QWidget(this);
  cluster_->setObjectName("transportCluster");
  auto* cluster = new QHBoxLayout(cluster_);
  cluster->setSpacing(small ? 8 : 20);
  cluster->setContentsMargins(small ? 0 : 72, small ? 0 : 46, small ? 0 : 72, small ? 0 : 46);
  const double seekSize = small ? 22 : 34;
  const auto seek = [this](double delta) {
    return [this, delta] {
      model_->seek(model_->time() + delta, std::nullopt);
      touched_();
    };
  };
  const auto ramp = [this](bool forward) { return [this, forward] { model_->beginRamp(forward); }; };
  const auto endRamp = [this] {
    model_->endRamp();
    touched_();
  };
  auto* back = new HoldSeekButton(clock_, "gobackward.10", seekSize, seek(-10), ramp(false), endRamp, cluster_);
  back->setObjectName("seekBack");
  back->setAccessibleName(tr("Back 10 Seconds"));
  cluster->addWidget(back);
  auto* play = new QToolButton(cluster_);
  play->setObjectName("centerPlayPause");
  play->setStyleSheet("QToolButton { border: none; background: transparent; }");
  const double playSize = small ? 24 : 68;
  play->setFixedSize(int(playSize * 2), int(playSize * 2));
  platform::ui::showFocusRingOn(*play, playSize);
  auto* playBox = new QVBoxLayout(play);
  playBox->setContentsMargins(0, 0, 0, 0);
  play_ = new CenterPlayGlyph(model_->isPlaying(), playSize, play);
  playButton_ = play;
  play_->setAttribute(Qt::WA_TransparentForMouseEvents);
  playBox->addWidget(play_, 0, Qt::AlignCenter);
  connect(play, &QToolButton::clicked, this, [this] {
    model_->togglePlay();
    touched_();
    refreshTransport_();
  });
  cluster->addWidget(play);
  auto* forward = new HoldSeekButton(clock_, "goforward.10", seekSize, seek(10), ramp(true), endRamp, cluster_);
  forward->setObjectName("seekForward");
  forward->setAccessibleName(tr("Forward 10 Seconds"));
  cluster->addWidget(forward);
  clusterFade_ = std::make_unique<chrome::Fade>(*cluster_, clock_, 0.15, !scrubbing_);

  row_->addStretch();
  row_->addWidget(previous_);
  row_->addSpacing(small ? 0 : 16);
  row_->addWidget(cluster_);
  row_->addSpacing(small ? 0 : 16);
  row_->addWidget(next_);
  row_->addStretch();
  refresh();
}

void TransportRow::setCompact(bool compact) {
  if (compact == compact_) return;
  compact_ = compact;
  build();
}

void TransportRow::setScrubbing(bool scrubbing) {
  scrubbing_ = scrubbing;
  clusterFade_->setShown(!scrubbing);
}

bool TransportRow::clusterShown() const { return clusterFade_->shown(); }

void TransportRow::refresh() {
  play_->setPlaying(model_->isPlaying());
  // A screen reader says what a press does, as the glyph shows it.
  playButton_->setAccessibleName(model_->isPlaying() ? tr("Pause") : tr("Play"));
  // Episode buttons on a large screen only; an absent one keeps its place.
  const auto keep = [](QToolButton* button, bool shown) {
    QSizePolicy policy = button->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    button->setSizePolicy(policy);
    button->setVisible(shown);
  };
  keep(previous_, !compact_ && model_->hasPreviousEpisode());
  keep(next_, !compact_ && model_->hasNextEpisode());
}

void TransportRow::paintEvent(QPaintEvent*) {
  // The soft dark pool behind the cluster: an ellipse round its buttons that holds at least
  // poolOpacity over their glyphs, so that those stand 3:1 even over a white picture (a pool fading
  // from its centre left the ±10 s icons at 2.6:1 there), then fades out past them.
  if (!cluster_ || !clusterFade_->shown()) return;
  const QRect buttons = cluster_->childrenRect().translated(cluster_->pos());
  if (buttons.isEmpty()) return;
  // The buttons' box reaches 0.6 of the ellipse's radius each way, where the fade begins.
  constexpr double held = 0.6;
  const double rx = 0.5 * buttons.width() / held, ry = 0.5 * buttons.height() / held;
  QRadialGradient pool(QPointF(0, 0), 1);
  pool.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.62f));
  pool.setColorAt(held, QColor::fromRgbF(0, 0, 0, float(poolOpacity)));
  pool.setColorAt(1, QColor(0, 0, 0, 0));
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(QRectF(buttons).center());
  painter.scale(rx, ry);
  painter.setPen(Qt::NoPen);
  painter.setBrush(pool);
  painter.drawEllipse(QPointF(0, 0), 1.0, 1.0);
}

PresetChips::PresetChips(std::shared_ptr<PlayerModel> model, std::function<void()> more, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), more_(std::move(more)) {
  setObjectName("presetChips");
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // The chips take the focus, each with its ring; the row round them is no Tab stop of its own.
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The picture shows through the row.
  QPalette clear = scroll_->palette();
  clear.setColor(QPalette::Window, Qt::transparent);
  clear.setColor(QPalette::Base, Qt::transparent);
  scroll_->setPalette(clear);
  scroll_->viewport()->setPalette(clear);
  scroll_->viewport()->setAutoFillBackground(false);
  box->addWidget(scroll_);
}

void PresetChips::refresh(const AudioSubtitlesPanel::Services* services) {
  auto* row = new QWidget;
  row->setPalette(scroll_->viewport()->palette());
  row->setAutoFillBackground(false);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(6);
  presets_ = 0;
  if (services) {
    const chrome::TrackPresets presets(model_, services->preferences, services->mainActor);
    for (const auto& entry : presets.inlineChips()) {
      std::vector<std::string> languages;
      for (const auto& language : entry.subtitles) languages.push_back(language.name);
      line->addWidget(new chrome::Chip({.name = entry.audioName, .captionsIcon = entry.showsIcon(),
                                        .codes = entry.subtitleCodes(), .selected = presets.isCurrent(entry),
                                        .captionLanguages = languages},
                                       [this, services, entry] {
                                         chrome::TrackPresets(model_, services->preferences, services->mainActor)
                                             .apply(entry);
                                       }));
      ++presets_;
    }
  }
  line->addWidget(new chrome::Chip({.name = "More\u2026", .custom = true}, [this] { more_(); }));
  line->addStretch();
  // The old row goes once the current event is over: its chip may be the one being clicked.
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(row);
  setFixedHeight(row->sizeHint().height());
}

BackButtons::BackButtons(std::function<void()> back, std::function<void()> search, QWidget* parent) : QWidget(parent) {
  setObjectName("backButtons");
  auto* whole = new QHBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  // The shadow lies on the group inside: the screen fades this widget with an opacity effect of its
  // own, which in place of the shadow left "Library" bare over a bright picture.
  group_ = new QWidget(this);
  group_->setObjectName("backGroup");
  whole->addWidget(group_);
  auto* row = new QHBoxLayout(group_);
  row->setContentsMargins(0, 0, 0, 0);
  library_ = new QToolButton(group_);
  library_->setObjectName("libraryButton");
  library_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  library_->setAutoRaise(true);
  library_->setStyleSheet(QString("QToolButton { border: none; background: transparent; color: %1; padding: 8px 0; }")
                              .arg(brand::text().name()));
  library_->setToolTip(tr("Back to Library (Backspace)"));
  library_->setAccessibleName(tr("Library"));
  platform::ui::showFocusRingOn(*library_, 8);
  connect(library_, &QToolButton::clicked, this, [back = std::move(back)] { back(); });
  row->addWidget(library_);
  if (search) {
    search_ = new QToolButton(group_);
    search_->setObjectName("searchButton");
    search_->setAutoRaise(true);
    search_->setFixedSize(40, 40);
    search_->setIconSize(QSize(22, 22));
    search_->setIcon(QIcon(platform::ui::symbolPixmap("magnifyingglass", 22, brand::text())));
    search_->setStyleSheet("QToolButton { border: none; background: transparent; }");
    search_->setToolTip(tr("Search (Ctrl+K)"));
    search_->setAccessibleName(tr("Search"));
    platform::ui::showFocusRingOn(*search_, 20);
    connect(search_, &QToolButton::clicked, this, [search = std::move(search)] { search(); });
    row->addWidget(search_);
  }
  auto* shadow = new QGraphicsDropShadowEffect(group_);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.55f));
  shadow->setBlurRadius(14);
  shadow->setOffset(0, 0);
  group_->setGraphicsEffect(shadow);
  setCompact(false);
}

void BackButtons::setCompact(bool compact) {
  if (compact_ == compact) return;
  compact_ = compact;
  // Compact: the chevron alone in 44 × 28; large: "Library" after it.
  static_cast<QHBoxLayout*>(group_->layout())->setSpacing(compact ? 4 : 16);
  QFont font = library_->font();
  font.setPixelSize(compact ? 17 : 22);
  font.setWeight(QFont::Medium);
  library_->setFont(font);
  library_->setIconSize(QSize(compact ? 17 : 22, compact ? 17 : 22));
  library_->setIcon(QIcon(platform::ui::symbolPixmap("chevron.left", compact ? 17 : 22, brand::text())));
  library_->setText(compact ? QString() : tr("Library"));
  library_->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
  if (compact) library_->setFixedSize(44, 28 + 16);
  else {
    library_->setMinimumSize(0, 0);
    library_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (search_) search_->setVisible(!compact);
  // Sized to the new contents now: the layouts learn of the changes above only at their next pass,
  // and a size taken before it kept the large width, which put the compact chevron 66 points in.
  group_->layout()->invalidate();
  layout()->invalidate();
  group_->layout()->activate();
  layout()->activate();
  adjustSize();
}

}  // namespace tamsel::player::screen
