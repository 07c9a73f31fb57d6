#include "app/main_window/overview_sections.h"

#include <algorithm>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/main_window/overview_meter.h"
#include "app/settings/language_catalog.h"
#include "app/settings/settings_section_id.h"
#include "app/settings/sidebar_item.h"
#include "app/views/kit/clear_layout.h"
#include "app/state/app_state.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/ov_chip.h"
#include "app/views/kit/qt_text.h"
#include "platform/ui/drawn_parts.h"

namespace tamsel::app::main_window {

using views::Ov;
using views::OvChip;

namespace {

using views::qt;

QPainterPath hexagon() {
  QPainterPath path;
  path.moveTo(12, 2.8);
  for (QPointF p : {QPointF(20, 7.4), QPointF(20, 16.6), QPointF(12, 21.2), QPointF(4, 16.6), QPointF(4, 7.4)}) path.lineTo(p);
  path.closeSubpath();
  return path;
}

}  // namespace

QPainterPath sectionPath(SectionIcon icon, bool plus) {
  QPainterPath path;
  switch (icon) {
    case SectionIcon::mic:
      path.addRoundedRect(QRectF(8.5, 3, 7, 12), 3.5, 3.5);
      path.moveTo(5.5, 11.5);
      path.arcTo(QRectF(5.5, 5, 13, 13), 180, 180);  // down through (12, 18) to (18.5, 11.5)
      path.moveTo(12, 18);
      path.lineTo(12, 21);
      break;
    case SectionIcon::pack:
      path = hexagon();
      if (plus) {
        path.moveTo(12, 8.5);
        path.lineTo(12, 15.5);
        path.moveTo(8.5, 12);
        path.lineTo(15.5, 12);
      }
      break;
    case SectionIcon::globe:
      path.addEllipse(QRectF(3, 3, 18, 18));
      path.moveTo(3, 12);
      path.lineTo(21, 12);
      path.moveTo(12, 3);
      path.quadTo(18.2, 12, 12, 21);
      path.quadTo(5.8, 12, 12, 3);
      break;
    case SectionIcon::book:
      path.moveTo(4, 20.5);
      path.lineTo(4, 5.5);
      path.quadTo(4, 3, 6.5, 3);
      path.lineTo(20, 3);
      path.lineTo(20, 18);
      path.lineTo(6.5, 18);
      path.quadTo(4, 18, 4, 20.5);
      path.quadTo(4, 23, 6.5, 23);
      path.lineTo(20, 23);
      break;
  }
  return path;
}

QPixmap sectionMark(SectionIcon icon, int size, double lineWidth, const QColor& colour, bool plus) {
  QPixmap pixmap(size * 2, size * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = size / 24.0;
  painter.scale(s, s);
  painter.setPen(QPen(colour, lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPath(sectionPath(icon, plus));
  return pixmap;
}

std::vector<std::string> languageChips(const std::vector<std::string>& selected) {
  if (selected.empty()) return {"Automatic"};
  // A count chip always stands for at least two languages.
  const std::size_t shown = selected.size() <= 4 ? selected.size() : 3;
  std::vector<std::string> chips;
  for (std::size_t i = 0; i < shown; ++i) chips.push_back(LanguageCatalog::info(selected[i]).endonym);
  if (shown < selected.size()) chips.push_back("+" + std::to_string(selected.size() - shown));
  return chips;
}

std::optional<std::string> inputDeviceName(const AppState& state) {
  const auto uid = state.activeInputDeviceUID();
  if (!uid) return std::nullopt;
  for (const auto& device : state.availableInputDevices())
    if (device.uid == *uid) return device.name;
  for (const auto& device : state.mainListDevices())
    if (device.uid == *uid) return device.name;
  return std::nullopt;
}

OverviewSections::OverviewSections(AppState& state, bool dimmed, std::function<int()> vocabularyCount, QWidget* parent,
                                   ObserveVocabulary observeVocabulary)
    : QWidget(parent), state_(state), dimmed_(dimmed), vocabularyCount_(std::move(vocabularyCount)) {
  if (observeVocabulary) {
    stopObservingVocabulary_ = observeVocabulary([this] {
      vocabulary_ = vocabularyCount_ ? vocabularyCount_() : 0;
      refill(SectionIcon::book);
    });
  }
  setObjectName("overviewSections");
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(24);
  QVBoxLayout* column[2] = {new QVBoxLayout, new QVBoxLayout};
  struct Row {
    SectionIcon icon;
    QString name;
    int spacing;
  } rows[] = {{SectionIcon::mic, "Input", 0},
              {SectionIcon::pack, qt(std::string(title(SettingsSectionID::model))), 6},
              {SectionIcon::globe, qt(std::string(title(SettingsSectionID::languages))), 5},
              {SectionIcon::book, qt(std::string(title(SettingsSectionID::vocabulary))), 0}};
  for (const Row& r : rows) {
    const int index = static_cast<int>(r.icon);
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("statusRow.%1").arg(index));
    row->setAccessibleName(r.name);
    row->setFixedHeight(38);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 5, 0, 5);
    line->setSpacing(10);
    auto* mark = new QLabel(row);
    mark->setFixedSize(18, 28);
    mark->setAlignment(Qt::AlignCenter);
    mark->setPixmap(sectionMark(r.icon, 17, 2, Ov::secondary().resolve(*this)));
    platform::ui::markDrawnGraphic(*mark);  // the row's icon, faded or not
    line->addWidget(mark);
    auto* chips = new QWidget(row);
    chips->setMinimumHeight(28);
    auto* chipLine = new QHBoxLayout(chips);
    chipLine->setContentsMargins(0, 0, 0, 0);
    chipLine->setSpacing(r.spacing);
    line->addWidget(chips, r.icon == SectionIcon::mic ? 0 : 1);
    if (r.icon == SectionIcon::mic) {
      meter_ = new OverviewMeter(&state_.inputLevel(), state_.overviewMeterShown(), row);
      line->addSpacing(8);
      line->addWidget(meter_, 1);
      line->addSpacing(4);
    }
    if (r.icon == SectionIcon::pack || r.icon == SectionIcon::globe)
      mark->setGraphicsEffect(new QGraphicsOpacityEffect(mark));
    marks_[index] = mark;
    rows_[index] = row;
    chips_[index] = chips;
    column[index / 2]->addWidget(row);
  }
  for (QVBoxLayout* c : column) {
    c->setSpacing(0);
    c->addStretch();
    columns->addLayout(c, 1);
  }
  observer_ = state_.changes().observe([this](AppStateField field) {
    switch (field) {
      case AppStateField::activeInputDeviceUID:
      case AppStateField::availableInputDevices: refill(SectionIcon::mic); break;
      case AppStateField::overviewMeterShown: meter_->setShown(state_.overviewMeterShown()); break;
      case AppStateField::modelStatus:
      case AppStateField::activePackID:
        summary_ = ModelSummary::read(&state_.sharedStore());
        refill(SectionIcon::pack);
        break;
      case AppStateField::selectedLanguages: refill(SectionIcon::globe); break;
      default: break;
    }
  });
  summary_ = ModelSummary::read(&state_.sharedStore());
  vocabulary_ = vocabularyCount_ ? vocabularyCount_() : 0;
  setDimmed(dimmed);
  refillAll();
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) { applyDimming(); });
}

OverviewSections::~OverviewSections() {
  state_.changes().remove(observer_);
  if (stopObservingVocabulary_) stopObservingVocabulary_();
}

void OverviewSections::setDimmed(bool dimmed) {
  dimmed_ = dimmed;
  applyDimming();
}

void OverviewSections::applyDimming() {
  // A dimmed row that holds the focus shows whole, so that its focus ring reads as every other. The
  // others fade their mark and quiet their chips, whose texts a user still reads and clicks: an
  // opacity over the whole row left them at 1.9:1.
  const QWidget* focused = QApplication::focusWidget();
  for (SectionIcon icon : {SectionIcon::pack, SectionIcon::globe}) {
    const bool holdsFocus = focused != nullptr && row(icon).isAncestorOf(focused);
    const bool faded = dimmed_ && !holdsFocus;
    QWidget* mark = marks_[static_cast<int>(icon)];
    // Faded, the mark keeps 3:1 on the paper (0.4 left it at 1.7:1 in light, 2.2:1 in dark).
    static_cast<QGraphicsOpacityEffect*>(mark->graphicsEffect())->setOpacity(faded ? 0.8 : 1.0);
    for (auto* chip : chips_[static_cast<int>(icon)]->findChildren<OvChip*>(Qt::FindDirectChildrenOnly))
      chip->setQuiet(faded);
  }
}

bool OverviewSections::rowQuiet(SectionIcon icon) const {
  const auto chips = chips_[static_cast<int>(icon)]->findChildren<OvChip*>(Qt::FindDirectChildrenOnly);
  return !chips.empty() && std::ranges::all_of(chips, [](const OvChip* chip) { return chip->quiet(); });
}

void OverviewSections::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Coming on screen reads the pack and the vocabulary again.
  summary_ = ModelSummary::read(&state_.sharedStore());
  vocabulary_ = vocabularyCount_ ? vocabularyCount_() : 0;
  refill(SectionIcon::pack);
  refill(SectionIcon::book);
}

void OverviewSections::applicationBecameActive() {
  vocabulary_ = vocabularyCount_ ? vocabularyCount_() : 0;
  refill(SectionIcon::book);
}

void OverviewSections::refillAll() {
  for (SectionIcon icon : {SectionIcon::mic, SectionIcon::pack, SectionIcon::globe, SectionIcon::book}) refill(icon);
}

void OverviewSections::refill(SectionIcon icon) {
  QWidget* chips = chips_[static_cast<int>(icon)];
  auto& line = *static_cast<QHBoxLayout*>(chips->layout());
  views::clearLayout(line);
  auto add = [&](OvChip::Config config, std::function<void()> open) {
    config.open = std::move(open);
    auto* chip = new OvChip(std::move(config), chips);
    chip->setObjectName("statusChip");
    line.addWidget(chip);
    return chip;
  };
  AppState& state = state_;
  switch (icon) {
    case SectionIcon::mic: {
      const auto name = inputDeviceName(state);
      add({.text = qt(name.value_or("No microphone"))}, [&state] { state.openPage(SidebarItem::audio); });
      break;
    }
    case SectionIcon::pack: {
      auto openModel = [&state] { state.openSetting("model"); };
      add({.text = qt(summary_.model)}, openModel);
      if (summary_.mods.empty()) add({.text = QStringLiteral("No mods")}, openModel);
      for (const std::string& mod : summary_.mods) {
        OvChip* chip = add({.icon = sectionMark(SectionIcon::pack, 16, 1.8, Ov::inkSolid().resolve(*this), true), .width = 26},
                           openModel);
        chip->setToolTip(qt(mod));
      }
      break;
    }
    case SectionIcon::globe:
      for (const std::string& text : languageChips(state.selectedLanguages()))
        add({.text = qt(text)}, [&state] { state.openPage(SidebarItem::languages); });
      break;
    case SectionIcon::book:
      add({.text = vocabulary_ > 0 ? (vocabulary_ == 1 ? QStringLiteral("1 word") : QStringLiteral("%1 words").arg(vocabulary_)) : QStringLiteral("No vocabulary")},
          [&state] { state.openPage(SidebarItem::vocabulary); });
      break;
  }
  line.addStretch();
  orderTabs();
  applyDimming();
}

void OverviewSections::orderTabs() {
  // Row by row, as the two columns read: input and languages, then the model and the vocabulary. A
  // refilled row's chips are new widgets, which Qt puts last in the window's Tab chain: the chain is
  // laid again from this widget, whose place in it stays.
  QWidget* previous = this;
  for (SectionIcon icon : {SectionIcon::mic, SectionIcon::globe, SectionIcon::pack, SectionIcon::book})
    for (QObject* child : chips_[static_cast<int>(icon)]->children())
      if (auto* chip = qobject_cast<QWidget*>(child); chip != nullptr && !chip->isWindow()) {
        QWidget::setTabOrder(previous, chip);
        previous = chip;
      }
}

}  // namespace tamsel::app::main_window
