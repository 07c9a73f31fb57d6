#include "player/screen/audio_subtitles_panel.h"

#include <algorithm>
#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/captions/views/caption_overlay.h"
#include "player/screen/caption_settings_view.h"
#include "player/screen/modal_layer.h"
#include "player/screen/playback_options.h"
#include "platform/ui/window_helpers.h"
#include "player/chrome/chip.h"
#include "player/chrome/chip_wrap_layout.h"
#include "player/chrome/track_presets.h"
#include "player/model/player_model.h"
#include "player/screen/text_label.h"
#include "player/session/track_languages.h"

namespace tamsel::player::screen {

namespace {

// Trimmed, then folded without case or accents.
QString folded(const std::optional<std::string>& text) {
  const QString decomposed = QString::fromStdString(text.value_or("")).trimmed().normalized(QString::NormalizationForm_KD);
  QString out;
  for (const QChar c : decomposed)
    if (c.category() != QChar::Mark_NonSpacing) out += c;
  return out.toLower().normalized(QString::NormalizationForm_C);
}

// A section: its title in capitals, then its chips flowing in lines.
QWidget* section(const std::string& title, std::vector<chrome::Chip*> chips, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* heading = textLabel(QString::fromStdString(title).toUpper(), 10, QFont::DemiBold, brand::textSecondary(), box);
  QFont tracked = heading->font();
  tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  heading->setFont(tracked);
  heading->setObjectName("panelSection");
  column->addWidget(heading);
  auto* flow = new QWidget(box);
  auto* wrap = new chrome::ChipWrapLayout(8, 8, flow);
  for (auto* chip : chips) {
    chip->setParent(flow);
    wrap->addWidget(chip);
  }
  column->addWidget(flow);
  return box;
}

// The key file's place as the user types it: the home folder as "~".
std::string tmdbKeyPlace(const std::optional<std::filesystem::path>& file) {
  if (!file) return "a file named tmdb-api-key in the player's data folder";
  std::string place = file->string();
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::string prefix = std::string(home) + "/";
    if (place.starts_with(prefix)) place = "~/" + place.substr(prefix.size());
  }
  return place;
}

}  // namespace

std::vector<StreamInfo> subtitleTrackOrder(std::vector<StreamInfo> tracks) {
  std::stable_sort(tracks.begin(), tracks.end(), [](const StreamInfo& a, const StreamInfo& b) {
    const auto key = [](const StreamInfo& s) {
      return std::tuple(folded(s.language), folded(s.title), folded(s.codec), s.index);
    };
    return key(a) < key(b);
  });
  return tracks;
}

AudioSubtitlesPanel::AudioSubtitlesPanel(std::shared_ptr<PlayerModel> model, Services services,
                                         std::function<void()> close, std::function<void()> custom, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      services_(services),
      close_(std::move(close)),
      custom_(std::move(custom)),
      tmdbLookup_(services.preferences.tmdbLookup().value_or(false)) {
  setObjectName("audioSubtitlesPanel");
  setFocusPolicy(Qt::StrongFocus);
  platform::ui::markModalLayer(*this);
  keepTabWithin(*this);
  card_ = new QWidget(this);
  card_->setObjectName("audioSubtitlesCard");
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->addWidget(textLabel(tr("Audio & Subtitles"), 20, QFont::DemiBold, brand::text(), card_));
  header->addStretch();
  auto* closeButton = new QToolButton(card_);
  closeButton->setObjectName("panelClose");
  closeButton->setAutoRaise(true);
  closeButton->setFixedSize(32, 32);
  closeButton->setIcon(QIcon(platform::ui::symbolPixmap("xmark", 16, brand::textSecondary())));
  closeButton->setAccessibleName(tr("Close"));
  connect(closeButton, &QToolButton::clicked, this, [this] { close_(); });
  header->addWidget(closeButton);
  column->addLayout(header);
  column->addSpacing(14);
  scroll_ = new QScrollArea(card_);
  scroll_->setObjectName("panelScroll");
  // No stop of its own: every part of the body is a chip, and the area scrolls the chip Tab comes to
  // into view.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette raised = scroll_->viewport()->palette();
  raised.setColor(QPalette::Window, brand::inkRaised());  // the card's own plate behind the list
  scroll_->viewport()->setPalette(raised);
  scroll_->viewport()->setAutoFillBackground(true);
  column->addWidget(scroll_);
  observer_ = model_->changes().observe([this](auto) { scheduleRebuild(); });
  rebuild();
}

AudioSubtitlesPanel::~AudioSubtitlesPanel() {
  model_->changes().remove(observer_);
  delete settings_.data();
}

void AudioSubtitlesPanel::scheduleRebuild() {
  // After the current event: a chip's own click may be what changed the model.
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QMetaObject::invokeMethod(this, [this] {
    rebuildQueued_ = false;
    rebuild();
  }, Qt::QueuedConnection);
}

void AudioSubtitlesPanel::rebuild() {
  const int scrolled = scroll_->verticalScrollBar()->value();
  // The focused chip goes with the old content; its place in the new one takes the focus after it,
  // so that Escape and the arrows still reach the panel.
  const QList<QAbstractButton*> before = content_ ? content_->findChildren<QAbstractButton*>() : QList<QAbstractButton*>();
  const qsizetype focused = before.indexOf(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
  delete content_;
  content_ = new QWidget;
  content_->setAutoFillBackground(false);
  auto* stack = new QVBoxLayout(content_);
  stack->setContentsMargins(4, 4, 4, 4);
  stack->setSpacing(20);
  const auto chip = [](chrome::ChipContent content, std::function<void()> action) {
    return new chrome::Chip(std::move(content), std::move(action));
  };

  const chrome::TrackPresets presets(model_, services_.preferences, services_.mainActor);
  std::vector<chrome::Chip*> presetChips;
  for (const auto& entry : presets.all()) {
    std::vector<std::string> languages;
    for (const auto& language : entry.subtitles) languages.push_back(language.name);
    presetChips.push_back(chip({.name = entry.audioName, .captionsIcon = entry.showsIcon(), .codes = entry.subtitleCodes(),
                                .selected = presets.isCurrent(entry), .captionLanguages = languages},
                               [this, entry] {
                                 chrome::TrackPresets(model_, services_.preferences, services_.mainActor).apply(entry);
                               }));
  }
  if (model_->canSwapCaptions())
    presetChips.push_back(chip({.name = "Swap lines", .custom = true}, [this] { model_->swapCaptions(); }));
  presetChips.push_back(chip({.name = "Custom\u2026", .custom = true}, [this] {
    // Closed first, so the picker opens over the screen and not over the panel.
    auto custom = custom_;
    close_();
    custom();
  }));
  stack->addWidget(section("Audio & Subtitles", std::move(presetChips), content_));

  auto* subtitles = new QWidget(content_);
  auto* block = new QVBoxLayout(subtitles);
  block->setContentsMargins(0, 0, 0, 0);
  block->setSpacing(10);
  const auto tracks = model_->embeddedSubtitleTracks();
  std::vector<chrome::Chip*> trackChips;
  trackChips.push_back(chip({.name = "Off", .selected = !model_->embeddedSubtitleStream() && !model_->captions()},
                            [this] { model_->chooseEmbeddedSubtitle(std::nullopt); }));
  for (const auto& track : subtitleTrackOrder(tracks)) {
    const int index = track.index;
    trackChips.push_back(chip({.name = captions_views::EmbeddedSubtitleTrackLabel::title(track), .detail = codecName(track.codec),
                               .selected = model_->embeddedSubtitleStream() == index},
                              [this, index] { model_->chooseEmbeddedSubtitle(index); }));
  }
  block->addWidget(section("Subtitle tracks", std::move(trackChips), subtitles));
  QString note;
  if (const auto& text = model_->embeddedSubtitleNote()) note = QString::fromStdString(*text);
  else if (tracks.empty()) note = tr("SubRip and WebVTT tracks from local files or the media server.");
  if (!note.isEmpty()) {
    auto* footnote = textLabel(note, 10, QFont::Normal, brand::textSecondary(), subtitles);
    footnote->setObjectName("subtitleNote");
    footnote->setWordWrap(true);
    block->addWidget(footnote);
  }
  stack->addWidget(subtitles);

  std::vector<chrome::Chip*> options;
  options.push_back(chip({.name = tmdbLookup_ ? "Original language: looked up online" : "Original language: from the title's tags",
                          .selected = tmdbLookup_, .custom = true,
                          .help = "Looks up each title's original language on The Movie Database (TMDB), so that "
                                  "\"original\" marks the right audio track. It asks with your own TMDB API key, "
                                  "put in " + tmdbKeyPlace(services_.tmdbKeyFile) + "; answers are kept for six "
                                  "months. Off: only the file's and the server's own tags are used. " +
                                  std::string(TMDB::attribution)},
                         [this] {
                           tmdbLookup_ = !tmdbLookup_;
                           services_.preferences.setTmdbLookup(tmdbLookup_);
                           scheduleRebuild();
                         }));
  options.push_back(chip({.name = "Caption settings\u2026", .custom = true}, [this] {
    if (settings_) return;
    auto* sheet = new QDialog(window());
    sheet->setObjectName("captionSettingsSheet");
    // A window of its own: titled for what it holds and in the player's dark colours.
    sheet->setWindowTitle(QStringLiteral("Caption Settings"));
    brand::brandPage(*sheet);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    closeOnCtrlW(*sheet);
    auto* box = new QVBoxLayout(sheet);
    box->setContentsMargins(0, 0, 0, 0);
    // Its rows at their full height: taller than the screen offers, the sheet scrolls them.
    auto* rows = new QScrollArea(sheet);
    rows->setObjectName("captionSettingsScroll");
    rows->setFrameShape(QFrame::NoFrame);
    rows->setWidgetResizable(true);
    rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* view = new CaptionSettingsView(model_, model_->defaults(), services_.overrides, [sheet] { sheet->close(); });
    rows->setWidget(view);
    box->addWidget(rows);
    view->ensurePolished();
    const QSize content = view->sizeHint().expandedTo(view->minimumSizeHint()).expandedTo(view->minimumSize());
    const QSize wanted = content + QSize(rows->verticalScrollBar()->sizeHint().width(), 0);
    const QRect room = window()->screen() ? window()->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    sheet->setMinimumWidth(wanted.width());  // the rows never scroll across
    sheet->resize(wanted.width(), std::min(wanted.height(), room.height() - 80));
    settings_ = sheet;
    sheet->show();
  }));
  stack->addWidget(section("Options", std::move(options), content_));
  stack->addStretch();
  scroll_->setWidget(content_);
  scroll_->verticalScrollBar()->setValue(scrolled);
  if (focused >= 0) {
    const QList<QAbstractButton*> after = content_->findChildren<QAbstractButton*>();
    if (focused < after.size()) after[focused]->setFocus(Qt::OtherFocusReason);
    else setFocus(Qt::OtherFocusReason);
  }
  place();
}

void AudioSubtitlesPanel::place() {
  // The card at the bottom centre: the width less 32 points (at most 680), 16 points above and below,
  // its list at most the height less 124 points (never under 44).
  const int width = std::clamp(this->width() - 32, 1, 680);
  const int inner = width - 40 - scroll_->verticalScrollBar()->sizeHint().width();
  const int wanted = content_->hasHeightForWidth() ? content_->heightForWidth(inner) : content_->sizeHint().height();
  scroll_->setFixedHeight(std::clamp(wanted, 44, std::max(height() - 124, 44)));
  const int natural = std::max(card_->layout()->totalHeightForWidth(width), card_->layout()->totalMinimumSize().height());
  const int cardHeight = std::min(natural, std::max(1, height() - 32));
  card_->setGeometry((this->width() - width) / 2, height() - 16 - cardHeight, width, cardHeight);
}

void AudioSubtitlesPanel::resizeEvent(QResizeEvent*) { place(); }

void AudioSubtitlesPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor backdrop = brand::ink();
  backdrop.setAlphaF(0.6f);
  painter.fillRect(rect(), backdrop);
  QPainterPath plate;
  plate.addRoundedRect(QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
  painter.fillPath(plate, brand::inkRaised());
  painter.strokePath(plate, QPen(brand::inkLine(), 1));
}

void AudioSubtitlesPanel::mousePressEvent(QMouseEvent* event) {
  // The backdrop closes; the card keeps its clicks.
  if (!card_->geometry().contains(event->position().toPoint())) close_();
  event->accept();
}

// The release and double click of a press on the panel are the panel's too: passed on, the screen
// underneath took them for a click on the picture and toggled play.
void AudioSubtitlesPanel::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void AudioSubtitlesPanel::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

bool AudioSubtitlesPanel::event(QEvent* event) { return claimLayerKey(*event) || QWidget::event(event); }
bool AudioSubtitlesPanel::focusNextPrevChild(bool next) { return focusWithin(*this, next); }

void AudioSubtitlesPanel::keyPressEvent(QKeyEvent* event) {
  event->accept();  // the keys it leaves are kept from the picture underneath
  if (closesLayer(*event)) close_();
}

}  // namespace tamsel::player::screen
