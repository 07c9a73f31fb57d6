#include "app/settings/views/pages/language_token_field.h"

#include <algorithm>

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings/views/pages/language_code.h"
#include "app/settings/views/pages/token_flow.h"
#include "app/settings/settings_search.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/palette.h"
#include "app/state/app_state.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::settings_pages {

using views::TamselTheme;

namespace {

QColor resolved(const platform::ui::DynamicColor& colour, const QWidget& widget, double alpha = 1.0) {
  QColor value = colour.resolve(widget);
  value.setAlphaF(value.alphaF() * alpha);
  return value;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

QFont sized(QFont font, double points, QFont::Weight weight = QFont::Normal) {
  font.setPointSizeF(points);
  font.setWeight(weight);
  return font;
}

QLabel* label(const std::string& text, const QFont& font, QWidget* parent) {
  auto* shown = new QLabel(QString::fromStdString(text), parent);
  shown->setFont(font);
  return shown;
}

// The box around the chips and the search field: the text-background colour, a 9-point rounded
// outline, 2 points of the style's focus ring while focused, else 1 point of a control's edge colour.
class TokenBox : public QWidget {
 public:
  TokenBox(const bool& focused, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), focused_(focused), onTap_(std::move(onTap)) {
    setObjectName("languageTokenBox");
    platform::ui::markDrawnEdge(*this);  // the field's box: its edge stands 3:1 as a framed field's
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { onTap_(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double line = focused_ ? 2 : 1;
    const QRectF inside = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setBrush(palette().color(QPalette::Base));
    const QColor ring = platform::ui::PaddedStyle::ringColour(palette());
    painter.setPen(QPen(focused_ ? ring : platform::ui::PaddedStyle::edgeColour(palette()), line));
    painter.drawRoundedRect(inside, 9 - line / 2, 9 - line / 2);
  }

 private:
  const bool& focused_;
  std::function<void()> onTap_;
};

// One chosen language: its endonym and, while two or more are chosen, a remove button, on an amber
// capsule at 16 %.
class Chip : public QWidget {
 public:
  Chip(const LanguageInfo& language, bool removable, std::function<void()> remove, QWidget* parent) : QWidget(parent) {
    setObjectName("languageChip");
    auto* row = new QHBoxLayout(this);
    row->setSpacing(4);
    row->setContentsMargins(9, 4, removable ? 5 : 9, 4);
    row->addWidget(label(language.endonym, sized(font(), 13, QFont::DemiBold), this), 0, Qt::AlignVCenter);
    if (removable) {
      auto* button = new QToolButton(this);
      button->setObjectName("removeLanguage");
      button->setAutoRaise(true);
      button->setFocusPolicy(Qt::NoFocus);
      button->setFixedSize(14, 14);
      button->setIconSize(QSize(9, 9));
      button->setIcon(QIcon(platform::ui::symbolPixmap("xmark", 9, resolved(TamselTheme::text3(), *this), devicePixelRatioF())));
      button->setToolTip("Remove");
      button->setStyleSheet("QToolButton { border: none; background: transparent; }");
      QObject::connect(button, &QToolButton::clicked, this, std::move(remove));
      row->addWidget(button, 0, Qt::AlignVCenter);
    }
    setToolTip(QString::fromStdString(language.endonym == language.english
                                          ? language.endonym
                                          : language.endonym + " \u00B7 " + language.english));
    setAccessibleName(QString::fromStdString(language.endonym));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolved(TamselTheme::accent(), *this, 0.16));
    const double radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
  }
};

// One suggestion: the code badge, the endonym, the English name when it differs; the highlighted
// row on amber at 18 %.
class SuggestionRow : public QAbstractButton {
 public:
  SuggestionRow(const LanguageInfo& language, bool highlighted, QWidget* parent)
      : QAbstractButton(parent), highlighted_(highlighted) {
    setObjectName(highlighted ? "languageSuggestionHighlighted" : "languageSuggestion");
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QString::fromStdString(language.endonym));
    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);
    row->setContentsMargins(8, 5, 8, 5);
    row->addWidget(new LanguageCode(language.code, false, this), 0, Qt::AlignVCenter);
    row->addWidget(label(language.endonym, sized(font(), 13.5, QFont::DemiBold), this), 0, Qt::AlignVCenter);
    if (language.english != language.endonym) {
      QLabel* english = label(language.english, sized(font(), 11.5), this);
      QPalette palette = english->palette();
      palette.setColor(QPalette::WindowText, resolved(TamselTheme::text3(), *this));
      english->setPalette(palette);
      row->addWidget(english, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
  }
  bool highlighted() const { return highlighted_; }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!highlighted_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(resolved(TamselTheme::accent(), *this, 0.18));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
  }

 private:
  bool highlighted_;
};

// The list under the box: at most 360 wide, 4 points of padding, on card with a cardBorder outline.
class SuggestionList : public QWidget {
 public:
  explicit SuggestionList(QWidget* parent) : QWidget(parent) {
    setObjectName("languageSuggestions");
    setMaximumWidth(360);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(resolved(TamselTheme::card(), *this));
    painter.setPen(QPen(resolved(TamselTheme::cardBorder(), *this), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8.5, 8.5);
  }
};

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

}  // namespace

std::vector<LanguageInfo> LanguageTokenField::suggestions(std::string_view query, const std::vector<std::string>& chosen) {
  const std::string folded = SettingsSearch::fold(trimmed(query));
  if (folded.empty()) return {};
  std::vector<std::string> chosenKeys;
  for (const auto& name : chosen) chosenKeys.push_back(lowered(name));
  std::vector<LanguageInfo> starting, containing;
  for (const LanguageInfo& language : LanguageCatalog::all()) {
    if (std::ranges::find(chosenKeys, lowered(language.english)) != chosenKeys.end()) continue;
    bool contains = false, begins = false;
    for (const std::string* field : {&language.english, &language.endonym, &language.code}) {
      const std::string text = SettingsSearch::fold(*field);
      const auto at = text.find(folded);
      contains = contains || at != std::string::npos;
      begins = begins || at == 0;
    }
    if (begins) starting.push_back(language);
    else if (contains) containing.push_back(language);
  }
  starting.insert(starting.end(), containing.begin(), containing.end());
  return starting;
}

LanguageTokenField::LanguageTokenField(AppState& appState, bool offersClearAll, QWidget* parent)
    : QWidget(parent), appState_(appState), offersClearAll_(offersClearAll) {
  setObjectName("languageTokenField");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);

  box_ = new TokenBox(focused_, [this] { setFocused(true); }, this);
  flow_ = new TokenFlow(box_);
  flow_->setContentsMargins(8, 7, 8, 7);
  search_ = new QLineEdit(box_);
  search_->setObjectName("languageSearch");
  search_->setPlaceholderText("Search languages…");
  search_->setFrame(false);
  search_->setFont(sized(search_->font(), 13.5));
  search_->setTextMargins(0, 4, 0, 4);
  search_->setMinimumWidth(150);
  search_->setStyleSheet("QLineEdit { background: transparent; }");
  search_->installEventFilter(this);
  flow_->addWidget(search_);
  stack->addWidget(box_);

  list_ = new SuggestionList(this);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(4, 4, 4, 4);
  listLayout_->setSpacing(1);
  stack->addWidget(list_, 0, Qt::AlignLeft);

  clearAll_ = new QPushButton("Clear all", this);
  clearAll_->setObjectName("clearAllLanguages");
  clearAll_->setFlat(true);
  clearAll_->setFocusPolicy(Qt::NoFocus);
  clearAll_->setFont(sized(clearAll_->font(), 13));
  clearAll_->setStyleSheet(QString("QPushButton { border: none; padding-top: 4px; color: %1; }")
                               .arg(resolved(TamselTheme::text3(), *this).name()));
  connect(clearAll_, &QPushButton::clicked, this, [this] { clearAll(); });
  stack->addWidget(clearAll_, 0, Qt::AlignLeft);
  stack->addStretch(1);

  connect(search_, &QLineEdit::textChanged, this, [this] {
    highlighted_ = 0;
    rebuildSuggestions();
  });
  connect(search_, &QLineEdit::returnPressed, this, [this] { addHighlighted(); });
  observer_ = appState_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::selectedLanguages) refresh();
  });
  refresh();
}

LanguageTokenField::~LanguageTokenField() { appState_.changes().remove(observer_); }

std::vector<LanguageInfo> LanguageTokenField::selected() const {
  std::vector<LanguageInfo> shown;
  for (const auto& value : appState_.selectedLanguages()) shown.push_back(LanguageCatalog::info(value));
  return shown;
}

std::vector<LanguageInfo> LanguageTokenField::suggestions() const {
  return suggestions(query(), appState_.selectedLanguages());
}

std::string LanguageTokenField::query() const { return search_->text().toStdString(); }

void LanguageTokenField::add(const LanguageInfo& language) {
  auto languages = appState_.selectedLanguages();
  const bool known = std::ranges::any_of(languages, [&](const auto& name) { return sameIgnoringCase(name, language.english); });
  if (!known) {
    languages.push_back(language.english);
    appState_.setSelectedLanguages(std::move(languages));
  }
  search_->clear();
  setFocused(true);
}

void LanguageTokenField::remove(const LanguageInfo& language) {
  auto languages = appState_.selectedLanguages();
  if (languages.size() < 2) return;
  std::erase_if(languages, [&](const auto& name) { return sameIgnoringCase(name, language.english); });
  appState_.setSelectedLanguages(std::move(languages));
}

void LanguageTokenField::addHighlighted() {
  const auto found = suggestions();
  if (found.empty()) return;
  add(found[std::min<std::size_t>(highlighted_, found.size() - 1)]);
}

bool LanguageTokenField::move(int step) {
  const int n = std::min(static_cast<int>(suggestions().size()), shownSuggestions);
  if (n == 0) return false;
  highlighted_ = (highlighted_ + step + n) % n;
  rebuildSuggestions();
  return true;
}

void LanguageTokenField::clearAll() {
  appState_.setSelectedLanguages({});
  setFocused(true);
}

void LanguageTokenField::setFocused(bool focused) {
  if (focused && !search_->hasFocus()) search_->setFocus(Qt::OtherFocusReason);
  if (focused_ == focused) return;
  focused_ = focused;
  box_->update();
  rebuildSuggestions();
}

bool LanguageTokenField::handleKey(int key) {
  switch (key) {
    case Qt::Key_Down: return move(+1);
    case Qt::Key_Up: return move(-1);
    case Qt::Key_Escape:
      if (search_->text().isEmpty()) return false;
      search_->clear();
      return true;
    case Qt::Key_Backspace: {
      const auto& languages = appState_.selectedLanguages();
      if (!search_->text().isEmpty() || languages.size() < 2) return false;
      remove(LanguageCatalog::info(languages.back()));
      return true;
    }
    default: return false;
  }
}

bool LanguageTokenField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_) {
    if (event->type() == QEvent::KeyPress) return handleKey(static_cast<QKeyEvent*>(event)->key());
    if (event->type() == QEvent::FocusIn) setFocused(true);
    // A click on a suggestion or a chip's button takes no focus; leaving for another widget does.
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
      setFocused(false);
  }
  return QWidget::eventFilter(watched, event);
}

void LanguageTokenField::refresh() {
  rebuildChips();
  rebuildSuggestions();
  clearAll_->setVisible(offersClearAll_ && appState_.selectedLanguages().size() >= 2);
}

void LanguageTokenField::rebuildChips() {
  for (auto& chip : chips_)
    if (chip) {
      flow_->removeWidget(chip);
      chip->deleteLater();
      chip->hide();
    }
  chips_.clear();
  flow_->removeWidget(search_);
  const auto languages = selected();
  const bool removable = languages.size() >= 2;
  for (const LanguageInfo& language : languages) {
    auto* chip = new Chip(language, removable, [this, language] { remove(language); }, box_);
    flow_->addWidget(chip);
    chips_.emplace_back(chip);
  }
  flow_->addWidget(search_);
  flow_->invalidate();
}

void LanguageTokenField::rebuildSuggestions() {
  views::clearLayout(*listLayout_);
  const bool open = focused_ && !trimmed(query()).empty();
  list_->setVisible(open);
  if (!open) return;
  const auto found = suggestions();
  if (found.empty()) {
    QLabel* none = label("No matches", sized(font(), 12.5), list_);
    none->setObjectName("noLanguageMatches");
    none->setContentsMargins(10, 8, 10, 8);
    QPalette palette = none->palette();
    palette.setColor(QPalette::WindowText, resolved(TamselTheme::text3(), *this));
    none->setPalette(palette);
    listLayout_->addWidget(none);
    return;
  }
  const int shown = std::min(static_cast<int>(found.size()), shownSuggestions);
  for (int index = 0; index < shown; ++index) {
    auto* row = new SuggestionRow(found[index], index == highlighted_, list_);
    connect(row, &QAbstractButton::clicked, this, [this, language = found[index]] { add(language); });
    listLayout_->addWidget(row);
  }
}

}  // namespace tamsel::app::settings_pages
