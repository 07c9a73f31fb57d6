#include "player/browse/detail_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/brand/honey_button.h"
#include "player/browse/artwork.h"
#include "player/browse/detail_facts.h"
#include "player/browse/detail_header.h"
#include "player/browse/view_helpers.h"

namespace tamsel::player::browse {

namespace {

// A mark button showing its symbol's state: checked is the filled symbol.
QToolButton* markButton(const char* objectName, const char* symbol, const QString& glyph, const QString& help,
                        bool marked) {
  auto* button = new QToolButton;
  button->setObjectName(objectName);
  button->setProperty("symbol", symbol);
  button->setText(glyph);
  button->setCheckable(true);
  button->setChecked(marked);
  button->setToolTip(help);
  button->setAccessibleName(help);
  return button;
}

}  // namespace

DetailPage::DetailPage(const BrowseEnvironment& env, JellyfinItem item, QWidget* parent)
    : QWidget(parent), env_(env) {
  setObjectName("detailPage");
  model_ = DetailPageModel::make(env, std::move(item), [this] { rebuild(); });
  area_ = pageScrollArea(*this);
  watch_ = std::make_unique<RevisionWatch>(*env.events, [this] { model_->revisionChanged(); });
  rebuild();
}

DetailPage::~DetailPage() { model_->detach(); }

void DetailPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The page just opened takes the keyboard at its first action, so Space plays what was picked.
  primary_->setFocus(Qt::OtherFocusReason);
  model_->shown();
}

void DetailPage::rebuild() {
  // Dropping the old content hands its focus to whatever follows in the window's chain; the new
  // content's first action takes it back instead.
  QWidget* focused = window()->focusWidget();
  const bool hadFocus = content_ && focused && content_->isAncestorOf(focused);
  const JellyfinItem& shown = model_->shownItem();
  setWindowTitle(QString::fromStdString(shown.name.value_or("")));
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, standardPadding);
  column->setSpacing(18);
  column->addWidget(new Header(env_, shown));
  column->addWidget(actions());
  const auto padded = [&](QWidget* part, Qt::Alignment alignment = Qt::AlignLeft) {
    part->setContentsMargins(standardPadding, 0, standardPadding, 0);
    column->addWidget(part, 0, alignment);
  };
  if (shown.taglines && !shown.taglines->empty()) {
    auto* tagline = textLabel(shown.taglines->front(), TextStyle::headline, brand::text(), "tagline");
    QFont font = tagline->font();
    font.setItalic(true);
    tagline->setFont(font);
    padded(tagline);
  }
  if (shown.overview) {
    auto* overview = textLabel(*shown.overview, TextStyle::body, brand::text(), "overview");
    overview->setWordWrap(true);
    overview->setMaximumWidth(760 + 2 * standardPadding);
    overview->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    padded(overview, {});  // wraps in the page's width, up to 760
  }
  if (QWidget* list = audio()) padded(list);
  if (QWidget* row = cast()) column->addWidget(row);
  column->addStretch();
  replaceContent(*area_, content);
  content_ = content;
  if (hadFocus) primary_->setFocus(Qt::OtherFocusReason);
}

QWidget* DetailPage::actions() {
  auto* row = new QWidget;
  row->setObjectName("actions");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(standardPadding, 0, standardPadding, 0);
  layout->setSpacing(10);
  if (const auto resume = model_->resumeOffer()) {
    auto* resumeButton = new brand::HoneyButton(QString::fromStdString("Resume from " + clockText(*resume)));
    resumeButton->setObjectName("resume");
    QObject::connect(resumeButton, &QAbstractButton::clicked, row, [this] { model_->play(std::nullopt); });
    auto* fromStart = new QPushButton("From the Beginning");
    fromStart->setObjectName("fromBeginning");
    QObject::connect(fromStart, &QPushButton::clicked, row, [this] { model_->play(0.0); });
    layout->addWidget(resumeButton);
    layout->addWidget(fromStart);
    primary_ = resumeButton;
  } else {
    auto* play = new brand::HoneyButton("Play");
    play->setObjectName("play");
    QObject::connect(play, &QAbstractButton::clicked, row, [this] { model_->play(0.0); });
    layout->addWidget(play);
    primary_ = play;
  }
  const bool played = model_->played() == true, favorite = model_->favorite() == true;
  auto* playedButton = markButton("played", played ? "checkmark.circle.fill" : "checkmark.circle", "✓",
                                  played ? "Mark as unplayed" : "Mark as played", played);
  QObject::connect(playedButton, &QToolButton::clicked, row, [this] { model_->togglePlayed(); });
  auto* favoriteButton = markButton("favorite", favorite ? "heart.fill" : "heart", favorite ? "♥" : "♡",
                                    favorite ? "Remove from favorites" : "Add to favorites", favorite);
  QObject::connect(favoriteButton, &QToolButton::clicked, row, [this] { model_->toggleFavorite(); });
  layout->addWidget(playedButton);
  layout->addWidget(favoriteButton);
  layout->addStretch();
  return row;
}

QWidget* DetailPage::audio() {
  const auto rows = audioRows(model_->shownItem());
  if (rows.empty()) return nullptr;
  auto* list = new QWidget;
  list->setObjectName("audio");
  auto* layout = new QVBoxLayout(list);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(textLabel("Audio", TextStyle::headline, brand::text()));
  for (const auto& track : rows) {
    auto* line = new QHBoxLayout;
    line->addWidget(textLabel(track.label, TextStyle::callout, brand::text(), "track"));
    if (track.isDefault) line->addWidget(textLabel("default", TextStyle::caption, brand::textSecondary(), "default"));
    line->addStretch();
    layout->addLayout(line);
  }
  return list;
}

QWidget* DetailPage::cast() {
  const auto people = castOf(model_->shownItem());
  if (people.empty()) return nullptr;
  auto* row = new QWidget;
  row->setObjectName("cast");
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  auto* heading = textLabel("Cast", TextStyle::headline, brand::text());
  heading->setContentsMargins(standardPadding, 0, standardPadding, 0);
  layout->addWidget(heading);
  QHBoxLayout* cells = nullptr;
  auto* scroll = horizontalStrip(cells);
  for (const auto& person : people) {
    auto* cell = new QWidget;
    cell->setObjectName("person");
    cell->setFixedWidth(90);
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    const auto portrait = env_.jellyfin ? env_.jellyfin->personImageURL(person, 200) : std::nullopt;
    // A 72-point circle with the portrait filling it; the person's initials while there is none.
    auto* picture = new Artwork(env_, portrait, 1.0);
    picture->setObjectName("portrait");
    picture->setShape(Artwork::Shape::round);
    picture->setPlaceholderTitle(QString::fromStdString(initials(person.name.value_or(""))));
    picture->setFixedSize(72, 72);
    stack->addWidget(picture, 0, Qt::AlignHCenter);
    auto* name = textLabel(person.name.value_or(""), TextStyle::caption, brand::text(), "name");
    auto* role = textLabel(person.role.value_or(""), TextStyle::caption, brand::textSecondary(), "role");
    QFont smaller = role->font();
    smaller.setPixelSize(smaller.pixelSize() - 1);
    role->setFont(smaller);
    for (QLabel* line : {name, role}) {
      line->setAlignment(Qt::AlignHCenter);
      line->setMaximumWidth(90);
      stack->addWidget(line);
    }
    cells->addWidget(cell, 0, Qt::AlignTop);
  }
  cells->addStretch();
  setStripHeight(*scroll, scroll->widget()->sizeHint().height());
  layout->addWidget(scroll);
  return row;
}

}  // namespace tamsel::player::browse
