#include "app/vocabulary/corrections/views/corrections_view.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/views/kit/clear_layout.h"
#include "app/views/kit/symbol_button.h"
#include "app/views/kit/palette.h"
#include "app/vocabulary/corrections/views/correction_card.h"
#include "app/vocabulary/enrollment/views/continuous_enroll_view.h"
#include "app/vocabulary/voice/views/waveform_view.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/padded_style.h"
#include "platform/ui/symbols.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::corrections {

using views::symbolButton;
using views::TamselTheme;

namespace {

const QColor orange(0xff, 0x95, 0x00);

QString text(const char* english) { return QCoreApplication::translate("CorrectionsView", english); }
QString qs(const std::string& value) { return QString::fromStdString(value); }

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
  return colour;
}

QLabel* label(const QString& shown, double points, QFont::Weight weight, const QColor& colour, const char* name) {
  auto* made = new QLabel(shown);
  made->setObjectName(name);
  made->setTextFormat(Qt::PlainText);  // spellings and card texts come from elsewhere: never markup
  QFont font = made->font();
  font.setPointSizeF(points);
  font.setWeight(weight);
  made->setFont(font);
  QPalette palette = made->palette();
  palette.setColor(QPalette::WindowText, colour);
  made->setPalette(palette);
  return made;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  line->setStyleSheet("background: rgba(128,128,128,40); border: none;");
  return line;
}

// A whole-row button whose label is a layout of widgets.
class RowButton : public QPushButton {
 public:
  explicit RowButton(const char* name) {
    setObjectName(name);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet("QPushButton { border: none; text-align: left; }");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint(); }
};

// The applied bar: a grey track and a fill of applied ÷ most applied, orange to a light amber.
class AppliedBar : public QWidget {
 public:
  AppliedBar(std::uint32_t applied, std::uint32_t most) : applied_(applied), most_(most) {
    setObjectName("corrections.appliedBar");
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  double fillWidth() const { return most_ >= 1 ? width() * static_cast<double>(applied_) / most_ : 0; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(QColor(Qt::gray), 0.16));
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
    if (most_ < 1) return;
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, orange);
    gradient.setColorAt(1, QColor::fromRgbF(1, 0.81f, 0.42f));
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(0, 0, fillWidth(), height()), 3, 3);
  }

 private:
  std::uint32_t applied_, most_;
};

}  // namespace

// The rename popover: a popup that tells when it closes by itself (a click outside, Escape).
class RenamePopover : public QFrame {
 public:
  explicit RenamePopover(QWidget* parent) : QFrame(parent, Qt::Popup) {}
  std::function<void()> closedByItself;

 protected:
  void hideEvent(QHideEvent* event) override {
    QFrame::hideEvent(event);
    if (auto closed = std::exchange(closedByItself, {})) closed();
  }
};

CorrectionsView::CorrectionsView(Environment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), model_(CorrectionsModel::make(environment_.model)) {
  setObjectName("corrections.page");
  const QColor primary = TamselTheme::text().resolve(*this);
  const QColor secondary = TamselTheme::text2().resolve(*this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Tab goes to the controls, which it scrolls into view; Page Up and Down still reach the area from them.
  scroll->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scroll);
  auto* canvas = new QWidget;
  auto* centring = new QHBoxLayout(canvas);
  centring->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  content->setMaximumWidth(640 + 48);
  centring->addWidget(content);
  scroll->setWidget(canvas);

  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(24, 24, 24, 24);
  stack->setSpacing(16);

  auto* header = new QVBoxLayout;
  header->setSpacing(4);
  header->addWidget(label(text("Corrections"), 22, QFont::Bold, primary, "corrections.title"));
  auto* subtitle = label(text("Names and words Tamsel keeps getting wrong: teach it once, in your own voice. It fixes "
                              "them live, as you dictate."),
                         12, QFont::Normal, secondary, "corrections.subtitle");
  subtitle->setWordWrap(true);
  header->addWidget(subtitle);
  stack->addLayout(header);

  auto* search = new QHBoxLayout;
  search->setSpacing(10);
  language_ = new QToolButton;
  language_->setObjectName("corrections.language");
  language_->setToolTip(text("Curate corrections for a specific language"));
  language_->setPopupMode(QToolButton::InstantPopup);
  language_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  language_->setMenu(new QMenu(language_));
  // The language button and the field framed in the style's edge colour, which keeps 3:1 on the
  // field and on the page in either palette.
  const QString edge = platform::ui::PaddedStyle::edgeColour(palette()).name();
  language_->setStyleSheet(QString("QToolButton { padding: 8px 11px; border: 1px solid %1; border-radius: 10px; }"
                                   "QToolButton::menu-indicator { image: none; width: 0; }")
                               .arg(edge));
  // The style's focus ring, in the controls' rounder shape: the menu's while the keyboard is on it,
  // the field's at any focus.
  platform::ui::showFocusRingOn(*language_, 10);
  const QString ring = platform::ui::PaddedStyle::ringColour(palette()).name();
  field_ = new QLineEdit;
  field_->setObjectName("corrections.field");
  field_->setPlaceholderText(text("Search or add a word…"));
  field_->addAction(QIcon(platform::ui::symbolPixmap("magnifyingglass", 28, TamselTheme::text3().resolve(*this))),
                    QLineEdit::LeadingPosition);
  field_->setStyleSheet(QString("QLineEdit { padding: 9px 12px; border: 1px solid %1; border-radius: 10px; }"
                                "QLineEdit:focus { padding: 8px 11px; border: 2px solid %2; }")
                            .arg(edge, ring));
  // The hint's few small words: their thin strokes, anti-aliased on the screen, came out 4.35:1 in
  // the placeholder's grey and in the secondary text's; the ink at 80% keeps them at 4.5:1 (set after
  // the style sheet, which polishes the palette).
  QPalette hint = field_->palette();
  hint.setColor(QPalette::PlaceholderText, views::Ov::ink(0.8).resolve(*this));
  field_->setPalette(hint);
  search->addWidget(language_);
  search->addWidget(field_, 1);
  stack->addLayout(search);
  QObject::connect(field_, &QLineEdit::textEdited, [this](const QString& typed) { model_->setFilterText(typed.toStdString()); });
  QObject::connect(field_, &QLineEdit::returnPressed, [this] { model_->submit(); });

  addCardSlot_ = new QWidget;
  addCardSlot_->setObjectName("corrections.addCard");
  addCardLayout_ = new QVBoxLayout(addCardSlot_);
  addCardLayout_->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(addCardSlot_);
  listSlot_ = new QWidget;
  listLayout_ = new QVBoxLayout(listSlot_);
  listLayout_->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(listSlot_);
  stack->addStretch(1);

  model_->setChanged([this] { refresh(); });
  refresh();
}

CorrectionsView::~CorrectionsView() {
  model_->setChanged({});
  delete sheet_;  // its enrollment screen stops listening as it goes
  if (popover_) popover_->closedByItself = {};
  delete popover_;
}

QWidget* CorrectionsView::renamePopover() const { return popover_; }

void CorrectionsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appear();
}

void CorrectionsView::refresh() {
  const CorrectionsModel& model = *model_;
  if (field_->text().toStdString() != model.filterText()) field_->setText(qs(model.filterText()));
  refreshMenu();
  // Rebuilt only when what they show changed, so that a click's own widget outlives its click.
  std::string state = std::to_string(model.loading()) + "|" + std::to_string(model.isPlaying()) + "|" +
                      std::to_string(model.searching()) + "|" + model.query() + "|" + std::to_string(model.showsAddCard());
  for (const auto& entry : model.shown())
    state += "|" + entry.spelling + "/" + std::to_string(entry.takes) + "/" + entry.ipa + "/" + std::to_string(entry.applied);
  state += "#" + std::to_string(model.entries().size()) + "/" + std::to_string(model.maxApplied());
  for (const auto& result : model.publicResults()) state += "|" + result.provider + "/" + result.title + "/" + result.description;
  if (state != shownState_) {
    shownState_ = std::move(state);
    rebuildAddCard();
    rebuildList();
  }
  refreshPopover();
  refreshSheet();
}

void CorrectionsView::refreshMenu() {
  const LanguageInfo selected = model_->selectedInfo();
  language_->setText(qs(selected.code + "  " + selected.endonym + "  ▾"));
  QMenu& menu = *language_->menu();
  menu.clear();
  for (const auto& [language, count] : model_->menuLanguages()) {
    QAction* item = menu.addAction(qs(CorrectionsModel::menuTitle(language, count)).replace('&', "&&"));
    item->setObjectName(qs("corrections.language." + language.id()));
    QObject::connect(item, &QAction::triggered, [this, english = language.english] { model_->selectLanguage(english); });
  }
}

void CorrectionsView::rebuildAddCard() {
  views::clearLayout(*addCardLayout_);
  addCardSlot_->setVisible(model_->showsAddCard());
  if (!model_->showsAddCard()) return;
  auto* rows = new QWidget;
  auto* stack = new QVBoxLayout(rows);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  const auto& results = model_->publicResults();
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) stack->addWidget(divider());
    stack->addWidget(resultRow(results[i]));
  }
  if (!results.empty()) stack->addWidget(divider());
  stack->addWidget(personalRow());
  addCardLayout_->addWidget(new CorrectionCard(0, rows));
}

QWidget* CorrectionsView::resultRow(const CardSearchResult& result) {
  const QColor secondary = TamselTheme::text2().resolve(*this);
  auto* button = new RowButton("corrections.result");
  button->setProperty("provider", qs(result.provider));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(15, 12, 15, 12);
  row->setSpacing(12);
  auto* icon = label(qs(CorrectionsModel::providerBadge(result.provider)), 9, QFont::Bold, secondary, "corrections.badge");
  icon->setFixedSize(34, 34);
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet("background: rgba(128,128,128,16); border: 1px solid rgba(128,128,128,20); border-radius: 6px;");
  row->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(label(qs(model_->resultTitle(result)), 12, QFont::DemiBold, TamselTheme::text().resolve(*this),
                         "corrections.resultTitle"));
  if (!result.description.empty()) {
    auto* description = label(qs(result.description), 10, QFont::Normal, secondary, "corrections.resultDescription");
    description->setWordWrap(true);
    texts->addWidget(description);
  }
  row->addLayout(texts, 1);
  row->addSpacing(8);
  auto* plus = new QLabel;
  plus->setPixmap(platform::ui::symbolPixmap("plus.circle.fill", 18, orange));
  row->addWidget(plus, 0, Qt::AlignTop);
  QObject::connect(button, &QPushButton::clicked, [this, result] { model_->addFromResult(result); });
  return button;
}

QWidget* CorrectionsView::personalRow() {
  auto* button = new RowButton("corrections.personal");
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(15, 12, 15, 12);
  row->setSpacing(12);
  auto* mic = new QLabel;
  mic->setFixedSize(32, 26);
  mic->setAlignment(Qt::AlignCenter);
  mic->setPixmap(platform::ui::symbolPixmap("mic.fill", 13, Qt::white));
  mic->setStyleSheet("background: #ff9500; border-radius: 6px;");
  row->addWidget(mic);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(label(text("Add “%1” as your own word").arg(qs(model_->query())), 12, QFont::DemiBold,
                         TamselTheme::text().resolve(*this), "corrections.personalTitle"));
  texts->addWidget(label(text("personal: teach Tamsel in your own voice. ⏎"), 10, QFont::Normal,
                         TamselTheme::text2().resolve(*this), "corrections.personalNote"));
  row->addLayout(texts, 1);
  if (model_->searching()) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("corrections.searching");
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 4);
    row->addWidget(spinner);
  }
  QObject::connect(button, &QPushButton::clicked, [this] { model_->beginEnroll(model_->query()); });
  return button;
}

void CorrectionsView::rebuildList() {
  views::clearLayout(*listLayout_);
  const QColor secondary = TamselTheme::text2().resolve(*this);
  if (model_->loading()) {
    auto* spinner = new QProgressBar;
    spinner->setObjectName("corrections.loading");
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 4);
    listLayout_->addSpacing(8);
    listLayout_->addWidget(spinner);
    return;
  }
  if (model_->entries().empty()) {
    listLayout_->addSpacing(8);
    listLayout_->addWidget(label(text("No corrections yet — type a word above to add it."), 12, QFont::Normal, secondary,
                                 "corrections.empty"));
    return;
  }
  const auto shown = model_->shown();
  if (shown.empty()) return;  // words exist, none matches
  auto* rows = new QWidget;
  auto* stack = new QVBoxLayout(rows);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) stack->addWidget(divider());
    stack->addWidget(row(shown[i]));
  }
  auto* card = new CorrectionCard(0, rows);
  card->setObjectName("corrections.list");
  listLayout_->addWidget(card);
}

QWidget* CorrectionsView::row(const HotwordEntry& entry) {
  const QColor primary = TamselTheme::text().resolve(*this);
  const QColor secondary = TamselTheme::text2().resolve(*this);
  const auto& samples = model_->samples(entry.spelling);
  auto* line = new QWidget;
  line->setObjectName(qs("corrections.row." + entry.spelling));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(15, 11, 15, 11);
  row->setSpacing(14);

  auto* word = new QWidget;
  word->setFixedWidth(190);
  auto* column = new QVBoxLayout(word);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* spelling = new QPushButton(qs(entry.spelling).replace('&', "&&"));  // "&" is no shortcut mark here
  spelling->setObjectName("corrections.rename");
  spelling->setFlat(true);
  spelling->setToolTip(text("Rename this word"));
  spelling->setStyleSheet("QPushButton { border: none; text-align: left; padding: 0; font-size: 15pt; font-weight: 600; }");
  QObject::connect(spelling, &QPushButton::clicked, [this, s = entry.spelling] { model_->beginRename(s); });
  column->addWidget(spelling);
  if (!entry.ipa.empty()) {
    auto* ipa = label(qs(CorrectionsModel::takesText(entry)), 12, QFont::Normal, secondary, "corrections.ipa");
    QFont font = ipa->font();
    font.setFamily("Noto Sans");
    ipa->setFont(font);
    column->addWidget(ipa);
  } else {
    column->addWidget(label(qs(CorrectionsModel::takesText(entry)), 10, QFont::Normal, TamselTheme::text3().resolve(*this),
                            "corrections.takes"));
  }
  row->addWidget(word);

  const bool playing = model_->player().isPlaying();
  auto* play = symbolButton(playing ? "stop.circle.fill" : "play.circle.fill", 20,
                            samples.empty() ? withAlpha(secondary, 0.4) : orange, text("Play your recording"),
                            "corrections.play");
  play->setEnabled(!samples.empty());
  QObject::connect(play, &QPushButton::clicked, [this, s = entry.spelling] { model_->play(s); });
  row->addWidget(play);

  auto* wave = new vocabulary::WaveformView(samples, platform::ui::DynamicColor::fixed(withAlpha(orange, 0.85)), 56, 0, 0,
                                            16000);
  wave->setFixedHeight(26);
  row->addWidget(wave, 1);

  auto* applied = new QWidget;
  applied->setFixedWidth(128);
  applied->setToolTip(qs(CorrectionsModel::appliedTooltip(entry.applied)));
  applied->setObjectName("corrections.applied");
  auto* count = new QHBoxLayout(applied);
  count->setContentsMargins(0, 0, 0, 0);
  count->setSpacing(9);
  auto* number = label(qs(std::to_string(entry.applied) + "×"), 15, QFont::Bold, primary, "corrections.appliedCount");
  number->setFixedWidth(44);
  number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  count->addWidget(number);
  count->addWidget(new AppliedBar(entry.applied, model_->maxApplied()), 1);
  row->addWidget(applied);

  auto* edit = symbolButton("slider.horizontal.3", 14, secondary, text("Edit / strengthen this word"), "corrections.edit");
  QObject::connect(edit, &QPushButton::clicked, [this, s = entry.spelling] { model_->beginEnroll(s); });
  row->addWidget(edit);
  auto* remove = symbolButton("trash", 14, secondary, text("Remove"), "corrections.remove");
  QObject::connect(remove, &QPushButton::clicked, [this, s = entry.spelling] { model_->remove(s); });
  row->addWidget(remove);
  return line;
}

void CorrectionsView::refreshPopover() {
  const auto& renaming = model_->renamingWord();
  if (!renaming) {
    dropPopover();
    return;
  }
  if (!popover_ || popoverWord_ != *renaming) {
    dropPopover();
    popoverWord_ = *renaming;
    popover_ = new RenamePopover(this);
    popover_->setObjectName("corrections.renamePopover");
    popover_->setFrameShape(QFrame::StyledPanel);
    auto* stack = new QVBoxLayout(popover_);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(10);
    const QColor secondary = TamselTheme::text2().resolve(*this);
    stack->addWidget(label(text("Rename word"), 12, QFont::DemiBold, TamselTheme::text().resolve(*this), "rename.title"));
    stack->addWidget(label(text("Only capitalization and spacing — same word, spelled your way."), 10, QFont::Normal,
                           secondary, "rename.note"));
    popoverField_ = new QLineEdit(qs(model_->renameText()));
    popoverField_->setObjectName("rename.field");
    popoverField_->setPlaceholderText(text("Spelling"));
    popoverField_->setFixedWidth(220);
    stack->addWidget(popoverField_);
    popoverWarning_ = label(text("That changes the letters, not just the casing. Delete and re-record to teach a "
                                 "different word."),
                            10, QFont::Normal, orange, "rename.warning");
    popoverWarning_->setWordWrap(true);
    popoverWarning_->setFixedWidth(220);
    stack->addWidget(popoverWarning_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(text("Cancel"));
    cancel->setObjectName("rename.cancel");
    auto* rename = new QPushButton(text("Rename"));
    rename->setObjectName("rename.commit");
    rename->setDefault(true);
    popoverRename_ = rename;
    buttons->addWidget(cancel);
    buttons->addWidget(rename);
    stack->addLayout(buttons);
    const std::string word = *renaming;
    QObject::connect(popoverField_, &QLineEdit::textEdited, [this](const QString& typed) { model_->setRenameText(typed.toStdString()); });
    QObject::connect(popoverField_, &QLineEdit::returnPressed, [this, word] { model_->commitRename(word); });
    QObject::connect(cancel, &QPushButton::clicked, [this] { model_->cancelRename(); });
    QObject::connect(rename, &QPushButton::clicked, [this, word] { model_->commitRename(word); });
    popover_->closedByItself = [this] { model_->cancelRename(); };
    if (auto* anchor = findChild<QWidget*>(qs("corrections.row." + word))) {
      popover_->move(anchor->mapToGlobal(QPoint(15, anchor->height())));
    }
    popover_->show();
  }
  popoverWarning_->setVisible(model_->renameWarning(popoverWord_));
  popoverRename_->setEnabled(model_->canRename(popoverWord_));
}

void CorrectionsView::dropPopover() {
  if (!popover_) return;
  popover_->closedByItself = {};
  popover_->hide();
  popover_->deleteLater();  // its own button may be the one that asked
  popover_ = nullptr;
}

void CorrectionsView::refreshSheet() {
  const auto& editing = model_->editingWord();
  if (!editing) {
    if (sheet_) {
      sheet_->hide();
      sheet_->deleteLater();  // its screen may be the one that asked
      sheet_ = nullptr;
    }
    return;
  }
  if (sheet_) return;
  sheet_ = new QDialog(this);
  sheet_->setObjectName("corrections.enrollSheet");
  sheet_->setWindowTitle(qs(*editing));
  auto* stack = new QVBoxLayout(sheet_);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* screen = new enrollment::ContinuousEnrollView(
      environment_.enrollment(),
      {.language = model_->selectedLanguage(),
       .spelling = *editing,
       .onChanged = [model = std::weak_ptr<CorrectionsModel>(model_)] {
         if (auto alive = model.lock()) alive->enrollFinished();
       },
       .dismiss = [model = std::weak_ptr<CorrectionsModel>(model_)] {
         if (auto alive = model.lock()) alive->endEnroll();
       }});
  stack->addWidget(screen);
  platform::ui::closesOnCtrlW(*sheet_);
  // Closed by the window system (Escape, Ctrl+W, its close box): the edit ends as by the screen's button.
  QObject::connect(sheet_, &QDialog::rejected, [this] {
    if (model_->editingWord()) model_->endEnroll();
  });
  sheet_->show();
}

}  // namespace tamsel::app::corrections
