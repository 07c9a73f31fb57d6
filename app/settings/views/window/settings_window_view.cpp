#include "app/settings/views/window/settings_window_view.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/settings/settings_body_stats.h"
#include "common/linux_keys.h"
#include "app/settings/settings_run.h"
#include "app/settings/settings_search.h"
#include "app/settings/views/match_text.h"
#include "app/settings/views/window/section_card.h"
#include "app/views/kit/rounded_fill.h"
#include "app/views/kit/setting_line.h"
#include "app/views/kit/text_colour.h"
#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/palette.h"
#include "app/vocabulary/views/vocabulary_row_maker.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/symbols.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::settings_window {
namespace {

using views::setTextColour;

using views::Ov;
constexpr int titleColumn = 190;
constexpr int columnSpacing = 24;
// The wide layout's card column takes the width the window offers, up to lines still easy to read.
constexpr int cardColumnMost = 720;
constexpr int listMost = 2 * titleColumn + 2 * columnSpacing + cardColumnMost;
constexpr int listSide = 22;
constexpr int searchFieldMost = 460;
constexpr QSize leastSize{760, 420};

// The scrolled page: the section list centred in it, in the wide layout at most `listMost` wide
// (as wide as offered in the narrow one, and never wider than the page).
class SettingsPage : public QWidget {
 public:
  SettingsPage(bool wide, QWidget* list) : wide_(wide) {
    setObjectName("settingsPage");
    auto* centring = new QHBoxLayout(this);
    centring->setContentsMargins(listSide, 16, listSide, 28);
    list->setParent(this);
    centring->addWidget(list);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    const int side = wide_ ? std::max(listSide, (width() - listMost) / 2) : listSide;
    layout()->setContentsMargins(side, 16, side, 28);
  }

 private:
  bool wide_;
};

QFont systemFont(double points, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

// A block tinted with the accent behind its content while lit (0.3) or selected (0.16): the section
// titles and the answers.
class Tint : public QWidget {
 public:
  Tint(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}
  void setOpacity(double opacity) {
    if (std::exchange(opacity_, opacity) != opacity) update();
  }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (opacity_ <= 0) return;
    QPainter painter(this);
    QColor accent = Ov::accent().resolve(*this);
    accent.setAlphaF(static_cast<float>(opacity_));
    views::fillRounded(painter, QRectF(rect()), radius_, accent);
  }

 private:
  double radius_;
  double opacity_ = 0;
};

// The search field: the window's keys first, the text field's own editing for what they pass on.
class SearchField : public QLineEdit {
 public:
  SearchField(SettingsWindowView& window, QWidget* parent) : QLineEdit(parent), window_(window) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
      if (window_.handleSearchKey(event->key())) {
        event->accept();
        return;
      }
    }
    QLineEdit::keyPressEvent(event);
  }

 private:
  SettingsWindowView& window_;
};

QWidget* hint(const std::vector<std::string>& keys, const QString& label, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  for (const std::string& key : keys) row->addWidget(new views::InlineKeycapView({.glyph = key, .systemImage = {}, .word = "", .name = key, .size = 11}, box));
  auto* text = new QLabel(label, box);
  text->setContentsMargins(1, 0, 0, 0);
  row->addWidget(text);
  return box;
}

}  // namespace

SettingsWindowView::SettingsWindowView(Environment environment, QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      model_({.main = environment_.main, .background = environment_.background,
              .deviceReport = environment_.deviceReport, .canary = environment_.canary}),
      vocabulary_(std::make_unique<vocabulary::VocabularyModel>(environment_.vocabulary)) {
  setObjectName("settingsWindow");
  setMinimumSize(leastSize);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Ov::paper().resolve(*this));
  palette.setColor(QPalette::WindowText, Ov::inkSolid().resolve(*this));
  setPalette(palette);
  setFont(systemFont(13));

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  title_ = new QLabel(environment_.canary ? QStringLiteral("Tamsel Canary Settings") : QStringLiteral("Tamsel Settings"), this);
  title_->setObjectName("settingsTitle");
  title_->setAlignment(Qt::AlignCenter);
  title_->setFixedHeight(28);
  title_->setFont(systemFont(13, QFont::DemiBold));
  setTextColour(*title_, Ov::ink(0.85).resolve(*this));
  stack->addWidget(title_);

  // The search field: magnifying glass, the field, the clear button while there is text.
  fieldBox_ = new QWidget(this);
  fieldBox_->setObjectName("searchBox");
  fieldBox_->setFixedHeight(42);
  fieldBox_->setMaximumWidth(searchFieldMost);
  styleSearchBox(false);
  auto* fieldRow = new QHBoxLayout(fieldBox_);
  fieldRow->setContentsMargins(12, 0, 12, 0);
  fieldRow->setSpacing(9);
  auto* glass = new QLabel(fieldBox_);
  glass->setPixmap(platform::ui::symbolPixmap("magnifyingglass", 15, Ov::secondary().resolve(*this)));
  fieldRow->addWidget(glass);
  field_ = new SearchField(*this, fieldBox_);
  field_->setObjectName("searchField");
  field_->setFrame(false);
  field_->setFont(systemFont(16));
  field_->setPlaceholderText(QStringLiteral("Search Tamsel\u2026 or ? for help"));
  field_->installEventFilter(this);
  fieldRow->addWidget(field_, 1);
  clear_ = new QToolButton(fieldBox_);
  clear_->setObjectName("clearSearch");
  clear_->setAutoRaise(true);
  clear_->setToolTip(QStringLiteral("Clear the search"));
  clear_->setIcon(platform::ui::symbolPixmap("xmark.circle.fill", 14, Ov::ink(0.45).resolve(*this)));
  clear_->hide();
  fieldRow->addWidget(clear_);
  auto* searchRow = new QHBoxLayout;
  searchRow->setObjectName("searchRow");
  searchRow->setContentsMargins(22, 4, 22, 10);
  searchRow->addWidget(fieldBox_);
  stack->addLayout(searchRow);
  QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    query_ = text.toStdString();
    searchTextChanged();
  });
  QObject::connect(clear_, &QToolButton::clicked, this, [this] { setQuery(""); });

  auto* line = new QFrame(this);
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: %1;").arg(Ov::ink(0.1).resolve(*this).name(QColor::HexArgb)));
  stack->addWidget(line);
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName("settingsList");
  // The search field takes the list's keys (the arrows, Return, Space): the list takes no focus, so
  // that Tab goes from the field to the rows' controls.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stack->addWidget(scroll_, 1);
  stack->addWidget(footer());

  // The window-wide shortcuts: Command is Control here.
  auto addShortcut = [this](const char* name, QList<QKeySequence> keys, std::function<void()> action) {
    auto* shortcut = new QAction(this);
    shortcut->setObjectName(name);
    shortcut->setShortcuts(keys);
    shortcut->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QAction::triggered, this, std::move(action));
    addAction(shortcut);
  };
  addShortcut("focusSearchAction", {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_K)},
              [this] { focusSearch(); });
  addShortcut("developerAction", {QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_D)},
              [this] { model_.setShowDeveloper(!model_.showDeveloper()); });

  modelListener_ = model_.addListener([this] {
    scheduleEvaluate();
    presentSheet();
  });
  vocabularyListener_ = vocabulary_->addListener([this] { scheduleEvaluate(); });
  if (environment_.voiceSheets)
    vocabularySheets_ = std::make_unique<vocabulary::VocabularySheets>(*this, *vocabulary_, *environment_.voiceSheets);
  navigatorListener_ = environment_.navigator.addListener([this] { consumeNavigation(); });
  evaluate();
}

SettingsWindowView::~SettingsWindowView() {
  *alive_ = false;
  environment_.navigator.removeListener(navigatorListener_);
  vocabulary_->removeListener(vocabularyListener_);
  model_.removeListener(modelListener_);
  if (sheetDialog_) {
    sheetID_.reset();  // its closing is not the user's
    delete sheetDialog_.data();
  }
  // The rows listen to the vocabulary model: they go before it.
  delete scroll_->takeWidget();
}

// The field's box, with the accent ring (0.45) while the field has the focus.
void SettingsWindowView::styleSearchBox(bool focused) {
  // The focus shows as the style's ring, 3:1 from the unfocused outline it replaces.
  const QColor ring = platform::ui::PaddedStyle::ringColour(palette());
  fieldBox_->setProperty("focusRing", focused);
  fieldBox_->setStyleSheet(QStringLiteral("#searchBox { background: %1; border: %2; border-radius: 11px; }")
                               .arg(Ov::sheet().resolve(*this).name(),
                                    focused ? QStringLiteral("2px solid %1").arg(ring.name())
                                            : QStringLiteral("0.5px solid %1").arg(Ov::ink(0.22).resolve(*this).name(QColor::HexArgb))));
}

bool SettingsWindowView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    styleSearchBox(event->type() == QEvent::FocusIn);
  }
  return QWidget::eventFilter(watched, event);
}

std::vector<SettingsItem> SettingsWindowView::collect() {
  std::vector<SettingsItem> items;
  for (SettingsSectionID section : allSettingsSections) {
    if (section == SettingsSectionID::developer && !model_.showDeveloper()) continue;
    if (section == SettingsSectionID::vocabulary) {
      auto words = vocabulary_->items(vocabulary::vocabularyRows(*vocabulary_, environment_.player));
      std::move(words.begin(), words.end(), std::back_inserter(items));
    }
    for (const SectionBuilder& builder : environment_.sections) {
      if (builder.section != section || !builder.items) continue;
      auto made = builder.items(model_);
      std::move(made.begin(), made.end(), std::back_inserter(items));
    }
  }
  return items;
}

void SettingsWindowView::scheduleEvaluate() {
  if (std::exchange(evaluateScheduled_, true)) return;
  QTimer::singleShot(0, this, [this] {
    if (evaluateScheduled_) evaluate();
  });
}

void SettingsWindowView::evaluate() {
  evaluateScheduled_ = false;
  const std::uint64_t start = SettingsBodyStats::uptimeNs();
  items_ = collect();
  layout_.emplace(items_, query_, expanded_);
  SettingsBodyStats::record(start, environment_.textLog);
  std::string next = signature();
  if (built_ != next) {
    built_ = std::move(next);
    rebuildList();
  }
  applyHighlights();
}

std::string SettingsWindowView::signature() const {
  std::string text = (wide() ? "W|" : "N|") + query_ + "|";
  for (const std::string& group : openGroups_) text += group + ",";
  for (const auto& group : layout_->groups) {
    text += "\n" + std::string(rawValue(group.section)) + (group.expanded ? "+" : "-") + std::to_string(group.hidden);
    for (const auto* list : {&group.items, &group.answers}) {
      text += "|";
      for (const SettingsItem& item : *list) {
        text += item.id + "\x1f" + item.title + "\x1f" + item.detail.value_or("");
        if (item.group) text += "\x1f" + item.group->title + "\x1f" + item.group->detail.value_or("");
        text += "\x1e";
      }
    }
  }
  return text;
}

std::optional<std::pair<std::string, QString>> SettingsWindowView::focusedControl() const {
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || list_ == nullptr || !list_->isAncestorOf(focused)) return std::nullopt;
  const std::pair<const std::string, QWidget*>* deepest = nullptr;
  for (const auto& entry : targets_) {
    if (entry.second != focused && !entry.second->isAncestorOf(focused)) continue;
    if (deepest == nullptr || deepest->second->isAncestorOf(entry.second)) deepest = &entry;
  }
  if (deepest == nullptr) return std::nullopt;
  return std::pair{deepest->first, focused->objectName()};
}

void SettingsWindowView::rebuildList() {
  // A rebuild under the same query (a word added with Return, a row that came or went) keeps the
  // reader's place: the list's scroll value and the control that had the focus, found again in its
  // item's new row by its name. Without it the list starts again at its top.
  const bool samePlace = list_ != nullptr && builtQuery_ == query_;
  const int kept = scroll_->verticalScrollBar()->value();
  const auto focused = samePlace ? focusedControl() : std::nullopt;
  builtQuery_ = query_;
  targets_.clear();
  cards_.clear();
  tinted_.clear();
  auto* list = new QWidget;
  list->setObjectName("settingsSections");
  auto* page = new SettingsPage(wide(), list);
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(28);
  if (layout_->groups.empty()) rows->addWidget(nothingFound(list));
  for (const auto& group : layout_->groups) rows->addWidget(sectionRow(group, list));
  rows->addStretch(1);

  applySettingsQuery(*page, SettingsSearch::words(query_));
  // Links in rows and answers come to the window.
  for (QLabel* label : page->findChildren<QLabel*>()) {
    if (!label->openExternalLinks()) continue;
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, this, [this](const QString& url) { handleLink(url); });
  }
  delete scroll_->takeWidget();
  scroll_->setWidget(page);
  list_ = page;
  // The window is never narrower than its narrow layout's widest card needs, so that a row whose
  // words and controls do not shrink (a shortcut's keys beside its buttons) is never cut at the edge.
  int card = 0;
  for (const SectionCard* shown : cards_) card = std::max(card, shown->minimumSizeHint().width());
  const int narrowest = 2 * listSide + titleColumn + columnSpacing + card + scroll_->verticalScrollBar()->sizeHint().width();
  setMinimumWidth(std::max(leastSize.width(), narrowest));
  if (!samePlace) return;
  list_->adjustSize();
  scroll_->verticalScrollBar()->setValue(kept);
  if (!focused) return;
  if (QWidget* row = widgetFor(focused->first)) {
    QWidget* control = row->objectName() == focused->second ? row : row->findChild<QWidget*>(focused->second);
    if (control != nullptr) control->setFocus(Qt::OtherFocusReason);
  }
}

QWidget* SettingsWindowView::sectionRow(const SettingsLayout::Group& group, QWidget* parent) {
  auto* row = new QWidget(parent);
  const std::string anchorID(anchor(group.section));
  row->setObjectName(QString::fromStdString(anchorID));
  targets_[anchorID] = row;
  auto* columns = new QHBoxLayout(row);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(columnSpacing);
  columns->setAlignment(Qt::AlignTop);

  auto* titleColumnBox = new QWidget(row);
  titleColumnBox->setFixedWidth(titleColumn);
  auto* titleStack = new QVBoxLayout(titleColumnBox);
  titleStack->setContentsMargins(0, 0, 0, 0);
  titleStack->setSpacing(10);
  auto* titleTint = new Tint(6, titleColumnBox);
  auto* tintLayout = new QVBoxLayout(titleTint);
  tintLayout->setContentsMargins(6, 2, 6, 2);
  auto* title = new QLabel(QString::fromStdString(std::string(tamsel::app::title(group.section))), titleTint);
  title->setObjectName("sectionTitle");
  title->setFont(systemFont(15, QFont::DemiBold));
  title->setAccessibleDescription(QStringLiteral("header"));
  tintLayout->addWidget(title);
  titleStack->addWidget(titleTint, 0, Qt::AlignLeft);
  tinted_[anchorID] = titleTint;
  for (const SectionBuilder& builder : environment_.sections) {
    if (builder.section != group.section || !builder.header) continue;
    auto* header = builder.header(titleColumnBox);
    header->setContentsMargins(6, 0, 6, 0);
    titleStack->addWidget(header);
  }
  if (!wide()) titleStack->addWidget(answers(group, titleColumnBox));
  titleStack->addStretch(1);
  columns->addWidget(titleColumnBox, 0, Qt::AlignTop);

  auto* cardBox = new QWidget(row);
  if (wide()) cardBox->setMaximumWidth(cardColumnMost);
  auto* cardStack = new QVBoxLayout(cardBox);
  cardStack->setContentsMargins(0, 0, 0, 0);
  cardStack->setSpacing(6);
  const bool searching = layout_->searching;
  const bool expanded = group.expanded;
  auto* card = new SectionCard(
      {.runs = SettingsRun::of(group.items),
       .lit = lit_,
       .selected = selected_,
       .previews = !searching,
       .isOpen = [this](const std::string& id) { return openGroups_.contains(id); },
       .toggleOpen =
           [this, alive = alive_](const std::string& id) {
             if (!*alive) return;
             if (!openGroups_.erase(id)) openGroups_.insert(id);
             evaluate();
           },
       .matched =
           [this, searching, expanded](const std::string& id) {
             return searching && expanded && layout_->matches.contains(id);
           }},
      cardBox);
  views::applyAnswerProminence(*card, true);
  cards_.push_back(card);
  for (const auto& [id, widget] : card->rows()) targets_[id] = widget;
  for (const SettingsItem& item : group.items)
    if (item.group)
      if (QWidget* header = card->header(item.group->id)) targets_.try_emplace(item.group->id, header);
  cardStack->addWidget(card);
  if (searching && (group.hidden > 0 || group.expanded)) cardStack->addWidget(expander(group, cardBox));
  cardBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  columns->addWidget(cardBox, 1, Qt::AlignTop);

  if (wide()) {
    auto* answerColumn = answers(group, row);
    answerColumn->setFixedWidth(titleColumn);
    columns->addWidget(answerColumn, 0, Qt::AlignTop);
  }
  return row;
}

QWidget* SettingsWindowView::answers(const SettingsLayout::Group& group, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("answers");
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  for (const SettingsItem& answer : group.answers) {
    auto* tint = new Tint(8, box);
    tint->setObjectName(QString::fromStdString("answer." + answer.id));
    auto* inner = new QVBoxLayout(tint);
    inner->setContentsMargins(8, 8, 8, 8);
    if (answer.row) {
      if (QWidget* content = answer.row(tint)) inner->addWidget(content);
    } else {
      inner->addWidget(new views::SettingAnswer(answer.title, answer.body.value_or(""), nullptr, tint));
    }
    stack->addWidget(tint);
    targets_[answer.id] = tint;
    tinted_[answer.id] = tint;
  }
  return box;
}

QWidget* SettingsWindowView::expander(const SettingsLayout::Group& group, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QString::fromStdString("expander." + std::string(rawValue(group.section))));
  button->setFlat(true);
  button->setFixedHeight(32);
  button->setCursor(Qt::PointingHandCursor);
  const QColor deep = Ov::accentDeep().resolve(*this);
  button->setIcon(platform::ui::symbolPixmap(group.expanded ? "chevron.up" : "chevron.down", 11, deep));
  button->setText(group.expanded
                      ? QStringLiteral("Show less")
                      : QStringLiteral("Show all of %1 \u00b7 %2 more")
                            .arg(QString::fromStdString(std::string(title(group.section))))
                            .arg(group.hidden));
  button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0 10px; color: %1; }")
                            .arg(deep.name()));
  const SettingsSectionID section = group.section;
  QObject::connect(button, &QPushButton::clicked, this, [this, section] {
    QTimer::singleShot(0, this, [this, section] {
      if (!expanded_.erase(section)) expanded_.insert(section);
      evaluate();
    });
  });
  return button;
}

QWidget* SettingsWindowView::nothingFound(QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("nothingFound");
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(10, 20, 10, 20);
  stack->setSpacing(6);
  auto* headline = new QLabel(QStringLiteral("Nothing for \u201c%1\u201d.").arg(QString::fromStdString(query_)), box);
  headline->setObjectName("nothingFoundTitle");
  headline->setTextFormat(Qt::PlainText);
  headline->setFont(systemFont(17, QFont::DemiBold));
  stack->addWidget(headline);
  auto* support = new QLabel(
      QStringLiteral("Tamsel has nothing by that name. Try another word, or write to %1 and say what you were looking for.")
          .arg(QString::fromStdString(environment_.supportAddress)),
      box);
  support->setTextFormat(Qt::PlainText);
  support->setWordWrap(true);
  support->setTextInteractionFlags(Qt::TextSelectableByMouse);
  support->setFont(systemFont(14));
  setTextColour(*support, Ov::ink(0.85).resolve(*this));
  stack->addWidget(support);
  return box;
}

QWidget* SettingsWindowView::footer() {
  auto* bar = new QWidget(this);
  bar->setObjectName("keyHints");
  bar->setFixedHeight(30);
  bar->setFont(systemFont(12));
  setTextColour(*bar, Ov::secondary().resolve(*this));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(22, 0, 22, 0);
  row->setSpacing(16);
  row->addWidget(hint({"\u2191", "\u2193"}, QStringLiteral("move"), bar));
  row->addWidget(hint({"\u21a9"}, QStringLiteral("change or open"), bar));
  row->addWidget(hint({std::string(common::LinuxKeys::escape)}, QStringLiteral("clear"), bar));
  row->addStretch(1);
  row->addWidget(hint({"?"}, QStringLiteral("help"), bar));
  row->addWidget(hint({std::string(common::LinuxKeys::ctrl), "K"}, QStringLiteral("search"), bar));
  return bar;
}

void SettingsWindowView::setQuery(std::string text) {
  query_ = std::move(text);
  if (field_->text().toStdString() != query_) field_->setText(QString::fromStdString(query_));
  searchTextChanged();
}

void SettingsWindowView::searchTextChanged() {
  clear_->setVisible(!query_.empty());
  expanded_.clear();
  evaluate();
  const auto ids = layout_->orderedIDs();
  selected_ = layout_->searching && !ids.empty() ? std::optional(ids.front()) : std::nullopt;
  applyHighlights();
  if (selected_) scrollTo(*selected_, std::nullopt);
}

void SettingsWindowView::applyHighlights() {
  for (SectionCard* card : cards_) {
    card->setLit(lit_);
    card->setSelected(selected_);
  }
  for (auto& [id, widget] : tinted_) {
    auto* tint = static_cast<Tint*>(widget);
    const bool isAnchor = id.starts_with("section.");
    tint->setOpacity(lit_ == id ? 0.3 : (!isAnchor && selected_ == id) ? 0.16 : 0);
  }
}

QWidget* SettingsWindowView::widgetFor(const std::string& id) const {
  const auto found = targets_.find(id);
  return found == targets_.end() ? nullptr : found->second;
}

void SettingsWindowView::scrollTo(const std::string& id, std::optional<SettingsNavigation::Anchor> anchor) {
  if (evaluateScheduled_) evaluate();
  QWidget* target = widgetFor(id);
  if (target == nullptr || list_ == nullptr) return;
  list_->adjustSize();
  if (!anchor) {
    scroll_->ensureWidgetVisible(target, 0, 0);
    return;
  }
  const int top = target->mapTo(list_, QPoint(0, 0)).y();
  const int viewport = scroll_->viewport()->height();
  const int value = *anchor == SettingsNavigation::Anchor::top ? top : top + target->height() / 2 - viewport / 2;
  scroll_->verticalScrollBar()->setValue(value);
}

std::optional<std::string> SettingsWindowView::selectedWord() const {
  const std::string_view prefix = vocabulary::VocabularyModel::wordItemPrefix;
  if (!selected_ || !selected_->starts_with(prefix)) return std::nullopt;
  return selected_->substr(prefix.size());
}

bool SettingsWindowView::handleSearchKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: activate(); return true;
    case Qt::Key_Down: move(+1); return true;
    case Qt::Key_Up: move(-1); return true;
    case Qt::Key_Space: {
      const auto word = selectedWord();
      if (!query_.empty() || !word) return false;
      if (auto url = vocabulary_->voice().clip(*word); url && environment_.player) environment_.player->play(*url);
      return true;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
      const auto word = selectedWord();
      if (!query_.empty() || !word) return false;
      vocabulary_->setRemoving(*word);
      return true;
    }
    case Qt::Key_Escape:
      if (vocabulary_->removing()) vocabulary_->setRemoving(std::nullopt);
      else if (!query_.empty()) setQuery("");
      return true;
    default: return false;
  }
}

void SettingsWindowView::activate() {
  if (vocabulary_->removing()) {
    vocabulary_->confirmRemoval();  // removes it from the vocabulary and reloads
    return;
  }
  if (evaluateScheduled_) evaluate();
  std::optional<std::string> id = selected_;
  if (!id && layout_->searching) {
    const auto ids = layout_->orderedIDs();
    if (ids.empty()) return;
    id = ids.front();
  }
  if (!id) return;
  const SettingsItem* item = layout_->item(*id);
  if (item == nullptr) return;
  selected_ = id;
  applyHighlights();
  // The action may rebuild the list (and this item with it): it runs on a copy.
  if (auto primary = item->primary) primary();
}

void SettingsWindowView::move(int step) {
  if (evaluateScheduled_) evaluate();
  const auto ids = layout_->orderedIDs();
  if (ids.empty()) return;
  const auto at = selected_ ? std::find(ids.begin(), ids.end(), *selected_) : ids.end();
  if (at != ids.end()) {
    const auto index = std::clamp<std::ptrdiff_t>((at - ids.begin()) + step, 0, static_cast<std::ptrdiff_t>(ids.size()) - 1);
    selected_ = ids[static_cast<std::size_t>(index)];
  } else {
    selected_ = step <= 0 ? ids.back() : ids.front();
  }
  applyHighlights();
  scrollTo(*selected_, std::nullopt);
}

void SettingsWindowView::focusSearch() {
  field_->setFocus(Qt::ShortcutFocusReason);
  QTimer::singleShot(0, field_, [field = field_] { field->selectAll(); });
}

void SettingsWindowView::consumeNavigation() {
  SettingsNavigation navigation = SettingsNavigation::consume(environment_.navigator, items_);
  if (navigation.query) {
    setQuery(*navigation.query);
    field_->setFocus(Qt::OtherFocusReason);
  }
  if (!navigation.target) return;
  setQuery("");  // also empties the expanded sections
  if (navigation.focusAdd) vocabulary_->requestAddFocus();
  if (navigation.word) {
    vocabulary_->reload();
    environment_.main.post([alive = alive_, this, word = *navigation.word] {
      if (*alive) vocabulary_->setSheet(vocabulary::PageSheet::word(word));
    });
  }
  if (navigation.developer) model_.setShowDeveloper(true);
  environment_.main.post([alive = alive_, this, navigation = std::move(navigation)] {
    if (!*alive) return;
    if (navigation.preliminary) scrollTo(std::string(anchor(*navigation.preliminary)), SettingsNavigation::Anchor::top);
    environment_.main.post([alive, this, id = navigation.scrollTarget, at = navigation.anchor] {
      if (*alive) jump(id, at);
    });
  });
}

void SettingsWindowView::jump(const std::string& id, SettingsNavigation::Anchor anchor) {
  scrollTo(id, anchor);
  lit_ = id;
  applyHighlights();
  const auto deadline = environment_.clock.now() + platform::Clock::durationOf(litSeconds);
  environment_.clock.wakeAt(deadline, [alive = alive_, this, id, main = environment_.main] {
    main.post([alive, this, id] {
      if (!*alive || lit_ != id) return;  // a later jump keeps its own highlight
      lit_.reset();
      applyHighlights();
    });
  });
}

void SettingsWindowView::presentSheet() {
  const auto& sheet = model_.sheet();
  const std::optional<std::string> id = sheet ? std::optional(sheet->id()) : std::nullopt;
  if (sheet && sheetDialog_ && id == sheetID_) {
    // The same sheet with new content (the device report): replaced in place.
    auto* layout = sheetDialog_->layout();
    QWidget* next = sheetView(*sheet, model_, environment_.sheetPages);
    layout->replaceWidget(sheetWidget_, next);
    delete sheetWidget_;
    sheetWidget_ = next;
    return;
  }
  if (sheetDialog_) {
    sheetID_.reset();
    sheetDialog_->close();
    sheetDialog_ = nullptr;
    sheetWidget_ = nullptr;
  }
  if (!sheet) return;
  sheetID_ = id;
  sheetWidget_ = sheetView(*sheet, model_, environment_.sheetPages);
  sheetDialog_ = platform::ui::showSheet(*this, sheetWidget_);
  // Dismissed by the platform (or its own buttons): no sheet.
  QObject::connect(sheetDialog_, &QObject::destroyed, this, [this, alive = alive_, presented = *id] {
    if (!*alive || sheetID_ != presented) return;
    sheetID_.reset();
    sheetDialog_ = nullptr;
    sheetWidget_ = nullptr;
    model_.setSheet(std::nullopt);
  });
}

void SettingsWindowView::handleLink(const QString& url) {
  if (auto id = SettingsLink::id(url.toStdString())) {
    environment_.navigator.navigate(*id);
    environment_.pages.open();
    return;
  }
  QDesktopServices::openUrl(QUrl(url));
}

void SettingsWindowView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  vocabulary_->reload();
  if (environment_.refresh) environment_.refresh();
  if (!environment_.snapshot) {
    if (environment_.audioSettingsOpen) environment_.audioSettingsOpen(true);
    field_->setFocus(Qt::OtherFocusReason);
  }
  consumeNavigation();
}

void SettingsWindowView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous()) return;
  if (!environment_.snapshot && environment_.audioSettingsOpen) environment_.audioSettingsOpen(false);
}

void SettingsWindowView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool wasWide = wide();
  contentWidth_ = width();
  if (auto* row = findChild<QHBoxLayout*>("searchRow")) {
    // Narrow: over the card column (half the title column and the column spacing to the right).
    const int shift = wide() ? 0 : 2 * (titleColumn / 2 + columnSpacing / 2);
    row->setContentsMargins(22 + shift, 4, 22, 10);
  }
  if (wasWide != wide()) evaluate();
}

}  // namespace tamsel::app::settings_window
