#include "player/browse/series_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/browse/detail_facts.h"
#include "player/browse/detail_header.h"
#include "player/browse/progress_marks.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

std::optional<std::string> episodeStillURL(const BrowseEnvironment& env, const JellyfinItem& episode) {
  if (!env.jellyfin) return std::nullopt;
  return env.jellyfin->imageURL(episode, JellyfinSessionCalls::ImageKind::primary, 480);
}

std::string episodeTitle(const JellyfinItem& episode) {
  const std::string number = episode.indexNumber ? std::to_string(*episode.indexNumber) + ". " : "";
  return number + episode.name.value_or("");
}

namespace {
QLabel* textLine(const std::string& text, TextStyle style, const QColor& colour, const char* name) {
  auto* label = textLabel(text, style, colour, name);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);  // the link under it takes the click
  return label;
}
}  // namespace

EpisodeRow::EpisodeRow(const BrowseEnvironment& env, JellyfinItem episode, QWidget* parent)
    : QWidget(parent), env_(env), episode_(std::move(episode)) {
  setObjectName("episodeRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);

  still_ = new QPushButton;
  still_->setObjectName("still");
  still_->setFlat(true);
  const int stillHeight = stillWidth * 9 / 16;
  still_->setFixedSize(stillWidth, stillHeight);
  auto* art = new Artwork(env, episodeStillURL(env, episode_), 16.0 / 9.0, still_);
  art->setGeometry(0, 0, stillWidth, stillHeight);
  art->setPlaceholderTitle(QString::fromStdString(headerTitle(episode_)));  // the series, as the home rows' cards
  art->setAttribute(Qt::WA_TransparentForMouseEvents);
  if (auto* bar = makeProgressBar(episode_, still_)) {
    bar->setGeometry(6, stillHeight - 6 - ProgressFill::height, stillWidth - 12, ProgressFill::height);
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  hoverFace_ = new QWidget(still_);
  hoverFace_->setObjectName("hoverFace");
  hoverFace_->setGeometry(0, 0, stillWidth, stillHeight);
  hoverFace_->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* shade = new PlayShade(0.45, hoverFace_);
  shade->setGeometry(hoverFace_->rect());
  auto* face = new ResumeButtonFace(26, hoverFace_);
  face->move((stillWidth - face->width()) / 2, (stillHeight - face->height()) / 2);
  fade_ = new QGraphicsOpacityEffect(hoverFace_);
  fade_->setOpacity(0);
  hoverFace_->setGraphicsEffect(fade_);
  still_->installEventFilter(this);
  QObject::connect(still_, &QPushButton::clicked, this, [this] {
    if (env_.jellyfin && env_.library.play) env_.library.play(episode_, std::nullopt);
  });
  row->addWidget(still_, 0, Qt::AlignTop);

  link_ = new ClickArea([this] {
    if (env_.open) env_.open(episode_);
  });
  link_->setObjectName("link");
  auto* text = new QVBoxLayout(link_);
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(4);
  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(textLine(episodeTitle(episode_), TextStyle::headline, brand::text(), "title"));
  if (playedBadgeShows(episode_)) titleRow->addWidget(textLine("✓", TextStyle::headline, brand::honey(), "playedMark"));
  titleRow->addStretch();
  text->addLayout(titleRow);
  if (const std::string runningTime = runningTimeText(episode_); !runningTime.empty())
    text->addWidget(textLine(runningTime, TextStyle::caption, brand::textSecondary(), "runTime"));
  if (episode_.overview) {
    auto* overview = textLine(*episode_.overview, TextStyle::callout, brand::textSecondary(), "overview");
    overview->setWordWrap(true);
    overview->setMaximumHeight(overview->fontMetrics().lineSpacing() * 3);  // three lines at most
    overview->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->addWidget(overview);
  }
  text->addStretch();
  row->addWidget(link_, 1, Qt::AlignTop);
}

void EpisodeRow::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  fadeHover(*fade_, hovering, *this);
}

bool EpisodeRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == still_ && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
    setHovering(event->type() == QEvent::Enter);
  return QWidget::eventFilter(watched, event);
}

SeriesPage::SeriesPage(const BrowseEnvironment& env, JellyfinItem series, std::optional<std::string> season,
                       QWidget* parent)
    : QWidget(parent), env_(env) {
  setObjectName("seriesPage");
  model_ = SeriesPageModel::make(env, std::move(series), std::move(season), [this] { rebuild(); });
  setWindowTitle(QString::fromStdString(model_->title()));
  area_ = pageScrollArea(*this);
  watch_ = std::make_unique<RevisionWatch>(*env.events, [this] { model_->revisionChanged(); });
  rebuild();
}

SeriesPage::~SeriesPage() { model_->detach(); }

void SeriesPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appeared();
}

std::vector<QPushButton*> SeriesPage::seasonButtons() const {
  std::vector<QPushButton*> buttons;
  for (auto* button : content_->findChildren<QPushButton*>("season")) buttons.push_back(button);
  return buttons;
}

std::vector<EpisodeRow*> SeriesPage::rows() const {
  std::vector<EpisodeRow*> rows;
  for (auto* child : content_->findChildren<QWidget*>("episodeRow"))
    if (auto* row = dynamic_cast<EpisodeRow*>(child)) rows.push_back(row);
  return rows;
}

void SeriesPage::rebuild() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, standardPadding);
  column->setSpacing(18);
  column->addWidget(new Header(env_, model_->headerItem()));
  if (model_->seasons().size() >= 2) {
    auto* picker = new QWidget;
    picker->setObjectName("seasonPicker");
    picker->setAccessibleName("Season");
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(standardPadding, 0, standardPadding, 0);
    segments->setSpacing(6);
    // The shown season is a honey segment, the others outlined: Fusion's checked button is barely
    // darker than its raised one on the ink page, so every season looked alike.
    const auto rgba = [](const QColor& colour) { return colour.name(QColor::HexArgb); };
    picker->setStyleSheet(QString("QPushButton#season { background: transparent; color: %1; border: 1px solid %2;"
                                  " border-radius: 7px; padding: 6px 14px; }"
                                  "QPushButton#season:hover { background: %3; }"
                                  "QPushButton#season:checked { background: %4; color: %5; border-color: %4; }")
                              .arg(rgba(brand::text()), rgba(brand::withOpacity(brand::text(), 0.4)), rgba(brand::inkRaised()),
                                   rgba(brand::honey()), rgba(brand::ink())));
    auto* group = new QButtonGroup(picker);
    for (const auto& season : model_->seasons()) {
      auto* segment = new QPushButton(QString::fromStdString(season.name.value_or("Season")));
      segment->setObjectName("season");
      segment->setCheckable(true);
      segment->setChecked(model_->selected() == season.id);
      segment->setFont(styleFont(TextStyle::callout, QFont::Medium));
      group->addButton(segment);
      QObject::connect(segment, &QPushButton::clicked, this, [this, id = season.id] { model_->select(id); });
      segments->addWidget(segment);
    }
    segments->addStretch();
    column->addWidget(picker);
  }
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(standardPadding, 0, standardPadding, 0);
  rows->setSpacing(14);
  for (const auto& episode : model_->episodes()) rows->addWidget(new EpisodeRow(env_, episode));
  column->addWidget(list);
  column->addStretch();
  replaceContent(*area_, content);
  content_ = content;
}

}  // namespace tamsel::player::browse
