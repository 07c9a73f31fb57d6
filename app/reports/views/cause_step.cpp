#include "app/reports/views/cause_step.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/main_window/scratch_text_view.h"
#include "app/reports/views/report_controls.h"
#include "app/reports/views/report_paint.h"
#include "app/reports/views/report_step_kit.h"
#include "app/reports/views/take_views.h"
#include "app/reports/views/word_diff_text.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/tamsel_font.h"
#include "app/views/kit/flow_row.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/qt_text.h"
#include "platform/ui/focus_ring.h"

namespace tamsel::app::reports_views {

using views::Ov;

namespace {

using views::qt;

// A plain button whose whole rectangle is clickable, drawing a rounded fill behind its children.
class FilledButton : public QAbstractButton {
 public:
  FilledButton(double radius, platform::ui::DynamicColor fill, QWidget* parent, std::optional<platform::ui::DynamicColor> border = {},
               double borderWidth = 0)
      : QAbstractButton(parent), radius_(radius), fill_(std::move(fill)), border_(std::move(border)), borderWidth_(borderWidth) {
    setCursor(Qt::PointingHandCursor);
    platform::ui::showFocusRingOn(*this, radius < 0 ? 0 : radius);  // over the labels it holds
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = radius_ < 0 ? height() / 2.0 : radius_;
    fillRounded(painter, QRectF(rect()), r, fill_.resolve(*this));
    if (border_) strokeInside(painter, QRectF(rect()), r, border_->resolve(*this), borderWidth_);
  }

 private:
  double radius_;
  platform::ui::DynamicColor fill_;
  std::optional<platform::ui::DynamicColor> border_;
  double borderWidth_;
};

// The language chips: as many as fill its rows; the rest hide rather than flow out of the box.
class ChipBox : public QWidget {
 public:
  static constexpr int rows = 2;
  static constexpr double spacing = 5;
  static constexpr int chipHeight = 26;

  explicit ChipBox(QWidget* parent) : QWidget(parent) {
    setObjectName("languageChips");
    setContentsMargins(10, 0, 0, 0);
    setFixedHeight(rows * chipHeight + (rows - 1) * static_cast<int>(spacing));
    new views::FlowRow(spacing, this);
  }
  // After the chips change, and when the box's width does.
  void fit() {
    // The layout's own: chips it let go of wait for their deletion as children still.
    std::vector<QWidget*> chips;
    std::vector<QSizeF> sizes;
    for (int index = 0; index < layout()->count(); ++index)
      if (QWidget* chip = layout()->itemAt(index)->widget()) {
        chips.push_back(chip);
        sizes.emplace_back(chip->sizeHint());
      }
    const auto arranged = views::FlowRow::arrange(contentsRect().width(), sizes, spacing);
    for (std::size_t row = 0; row < arranged.size(); ++row)
      for (int index : arranged[row].items) chips[index]->setVisible(row < rows);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fit();
  }
};

QLabel* paneLabel(const QString& text, QWidget* parent) {
  const auto faint = Ov::secondary();
  auto* label = new QLabel(text, parent);
  label->setFont(systemFont(13));
  setColour(*label, faint);
  label->setContentsMargins(10, 14, 0, 5);
  return label;
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

}  // namespace

CauseStep::CauseStep(ReportFlow& flow, TakePlayer& player, QWidget* parent) : QWidget(parent), flow_(flow) {
  setObjectName("causeStep");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* title = typefaceLabel("What went wrong?", 18, 600, this);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  if (flow_.take()) {
    column->addSpacing(14);
    column->addWidget(new TakeRow(*flow_.take(), player, this));
  }
  column->addSpacing(12);
  filter_ = new InputBox(this);
  filter_->setObjectName("causeField");
  filter_->field().setObjectName("causeFilter");
  connect(&filter_->field(), &QLineEdit::textEdited, this, [this](const QString& text) { flow_.setCauseFilter(text.toStdString()); });
  connect(&filter_->field(), &QLineEdit::returnPressed, this, [this] { flow_.causeReturn(); });
  column->addWidget(filter_);

  list_ = new QWidget(this);
  listLayout_ = new QVBoxLayout(list_);
  listLayout_->setContentsMargins(0, 6, 0, 0);
  listLayout_->setSpacing(0);
  column->addWidget(list_);
  auto* paneHolder = new QWidget(this);
  paneSlot_ = new QVBoxLayout(paneHolder);
  paneSlot_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(paneHolder);

  column->addStretch(1);
  column->addSpacing(8);
  auto* errorHolder = new QWidget(this);
  errorSlot_ = new QVBoxLayout(errorHolder);
  errorSlot_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(errorHolder);
  error_ = errorHolder;
  button_ = new PrimaryButton("Send report", false, [this] { flow_.goToReview(); }, this);
  button_->setObjectName("causeButton");
  column->addWidget(button_);
  refresh();
  filter_->field().setFocus();
}

void CauseStep::rebuildList() {
  views::clearLayout(*listLayout_);
  const auto causes = flow_.filteredCauses();
  const bool one = causes.size() == 1;
  for (ReportCause cause : causes) {
    auto* row = new FilledButton(7, one ? Ov::ink(0.07) : platform::ui::DynamicColor::fixed(Qt::transparent), list_);
    row->setObjectName(qt("cause " + std::string(rawValue(cause))));
    row->setText(qt(title(cause)));
    row->setFixedHeight(30);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 10, 0);
    const auto h = flow_.highlighted(title(cause));
    auto* text = plainLabel(qt(h.before).toHtmlEscaped() + (h.match.empty() ? QString() : emphasised(qt(h.match))) + qt(h.after).toHtmlEscaped(),
                            systemFont(14), row);
    text->setTextFormat(Qt::RichText);
    layout->addWidget(text);
    layout->addStretch();
    if (one) layout->addWidget(new KeyHint("↩", row));
    connect(row, &QAbstractButton::clicked, this, [this, cause] { flow_.choose(cause); });
    listLayout_->addWidget(row);
  }
  if (causes == std::vector<ReportCause>{ReportCause::wrongLanguage}) {
    const auto faint = Ov::secondary();
    auto* line = typefaceLabel(qt("Your languages: " + flow_.languagesLine()), 14, 400, list_, &faint);
    line->setObjectName("yourLanguages");
    line->setContentsMargins(10, 10, 10, 0);
    listLayout_->addWidget(line);
  }
}

void CauseStep::refresh() {
  const auto& cause = flow_.cause();
  filter_->field().setVisible(!cause);
  if (qt(flow_.causeFilter()) != filter_->field().text()) filter_->field().setText(qt(flow_.causeFilter()));
  if (chip_ && cause != chipCause_) {
    chip_->hide();
    chip_->deleteLater();
    chip_ = nullptr;
  }
  chipCause_ = cause;
  if (cause && !chip_) {
    auto* chip = new FilledButton(6, Ov::inkSolid(), filter_);
    chip->setObjectName("causeChip");
    chip->setText(qt(title(*cause)));
    chip->setFixedHeight(26);
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(10, 0, 8, 0);
    layout->setSpacing(8);
    auto* name = plainLabel(qt(title(*cause)), systemFont(13, QFont::DemiBold), chip);
    setColour(*name, Ov::onInk());
    layout->addWidget(name);
    auto* cross = plainLabel("×", systemFont(13), chip);
    QColor faded = Ov::onInk().resolve(*chip);
    faded.setAlphaF(0.7);  // 4.5:1 on the chip in both palettes (0.6 was 4.1:1 on the dark one's)
    setColour(*cross, platform::ui::DynamicColor::fixed(faded));
    layout->addWidget(cross);
    connect(chip, &QAbstractButton::clicked, this, [this] { flow_.clearCause(); });
    static_cast<QHBoxLayout*>(filter_->layout())->insertWidget(0, chip, 0, Qt::AlignLeft | Qt::AlignVCenter);
    chip->show();
    chip_ = chip;
  }
  list_->setVisible(!cause);
  if (!cause) rebuildList();
  if (cause != paneCause_) {
    views::clearLayout(*paneSlot_);
    pane_ = nullptr;
    chips_ = nullptr;
    offerSlot_ = nullptr;
    diff_ = nullptr;
    paneCause_ = cause;
    if (cause == ReportCause::wrongLanguage) pane_ = languagePane();
    if (cause == ReportCause::wrongWords) pane_ = wordsPane();
    if (cause == ReportCause::somethingElse) pane_ = notePane();
    if (pane_) paneSlot_->addWidget(pane_);
  }
  refreshPane();
  views::clearLayout(*errorSlot_);
  if (flow_.error()) {
    auto* line = errorLine(qt(*flow_.error()), error_);
    line->setContentsMargins(0, 0, 0, 8);
    errorSlot_->addWidget(line);
  }
  button_->set(qt(flow_.mainButtonTitle()), flow_.mainButtonEnabled());
}

QWidget* CauseStep::languagePane() {
  auto* pane = new QWidget(this);
  pane->setObjectName("languagePane");
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(paneLabel("You meant to speak", pane));
  auto* box = new InputBox(pane);
  box->field().setObjectName("languageFilter");
  box->field().setText(qt(flow_.languageFilter()));
  connect(&box->field(), &QLineEdit::textEdited, this, [this](const QString& text) { flow_.setLanguageFilter(text.toStdString()); });
  connect(&box->field(), &QLineEdit::returnPressed, this, [this] { flow_.languageReturn(); });
  column->addWidget(box);
  column->addSpacing(8);
  chips_ = new ChipBox(pane);
  column->addWidget(chips_);
  column->addSpacing(6);
  auto* offers = new QWidget(pane);
  offerSlot_ = new QVBoxLayout(offers);
  offerSlot_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(offers);
  return pane;
}

QWidget* CauseStep::wordsPane() {
  auto* pane = new QWidget(this);
  pane->setObjectName("wordsPane");
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(paneLabel("Fix what Tamsel wrote", pane));
  auto* field = new main_window::ScratchTextView(
      {.text = {.get = [this] { return flow_.corrected(); }, .set = [this](std::string text) { flow_.setCorrected(std::move(text)); }},
       .editable = true,
       .recordsForReport = false,
       .fontSize = 14,
       .lineHeight = 1.3,
       .inset = {10, 9}},
      pane);
  field->setObjectName("correctedField");
  auto* frame = new FieldFrame(8, 1, Ov::ink(0.35), pane);
  frame->setFixedHeight(38);
  field->setParent(frame);
  frame->layout()->addWidget(field);
  column->addWidget(frame);
  column->addSpacing(9);
  diff_ = new WordDiffText(flow_.take() ? flow_.take()->got : std::string(), flow_.corrected(), pane);
  diff_->setFont(views::TamselFont::ctFont(15, 400));
  diff_->setContentsMargins(10, 0, 0, 0);
  diff_->setMaximumHeight(2 * diff_->fontMetrics().lineSpacing() + 4);
  column->addWidget(diff_);
  column->addSpacing(14);
  auto* offers = new QWidget(pane);
  offerSlot_ = new QVBoxLayout(offers);
  offerSlot_->setContentsMargins(0, 0, 0, 0);
  column->addWidget(offers);
  return pane;
}

QWidget* CauseStep::notePane() {
  auto* pane = new QWidget(this);
  pane->setObjectName("notePane");
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(paneLabel("What happened?", pane));
  auto* box = new InputBox(pane);
  box->field().setObjectName("otherNote");
  box->field().setText(qt(flow_.otherNote()));
  connect(&box->field(), &QLineEdit::textEdited, this, [this](const QString& text) { flow_.setOtherNote(text.toStdString()); });
  column->addWidget(box);
  return pane;
}

void CauseStep::refreshPane() {
  if (chips_) {
    auto* layout = chips_->layout();
    views::clearLayout(*layout);
    const auto languages = flow_.matchingLanguages();
    for (std::size_t i = 0; i < languages.size() && i < 12; ++i) {
      const LanguageInfo& info = languages[i];
      const bool chosen = flow_.meantLanguage() == info.english;
      auto* chip = new FilledButton(-1, chosen ? Ov::inkSolid() : platform::ui::DynamicColor::fixed(Qt::transparent), chips_,
                                    chosen ? Ov::ink(0) : Ov::ink(0.3), 0.5);
      chip->setObjectName(qt("language " + info.english));
      chip->setText(qt(info.endonym));
      chip->setFixedHeight(ChipBox::chipHeight);
      auto* row = new QHBoxLayout(chip);
      row->setContentsMargins(10, 0, 10, 0);
      auto* name = plainLabel(qt(info.endonym), systemFont(14, chosen ? QFont::DemiBold : QFont::Normal), chip);
      setColour(*name, chosen ? Ov::onInk() : Ov::ink(0.75));
      row->addWidget(name);
      connect(chip, &QAbstractButton::clicked, this, [this, english = info.english] { flow_.pickLanguage(english); });
      layout->addWidget(chip);
    }
    static_cast<ChipBox*>(chips_)->fit();
  }
  if (diff_) diff_->set(flow_.take() ? flow_.take()->got : std::string(), flow_.corrected());
  if (offerSlot_) {
    views::clearLayout(*offerSlot_);
    if (paneCause_ == ReportCause::wrongLanguage) {
      if (auto offer = flow_.languageOffer()) {
        const QString text = emphasised(qt(offer->name)) + (offer->done ? " is one of your languages now." : " isn’t one of your languages.");
        auto* box = new OfferBox(text, offer->done ? std::nullopt : std::optional<QString>("Add it instead"), true,
                                 [this] { flow_.addMeantLanguage(); }, offerSlot_->parentWidget());
        box->setObjectName("languageOffer");
        offerSlot_->addWidget(box);
      }
    } else if (auto offer = flow_.wordOffer()) {
      const QString text = emphasised(qt(offer->name)) + (offer->done ? " is in your vocabulary now." : " isn’t in your vocabulary yet.");
      auto* box = new OfferBox(text, offer->done ? std::nullopt : std::optional<QString>("Add to vocabulary"), false,
                               [this] { flow_.addOfferedWord(); }, offerSlot_->parentWidget());
      box->setObjectName("wordOffer");
      offerSlot_->addWidget(box);
    }
  }
}

}  // namespace tamsel::app::reports_views
