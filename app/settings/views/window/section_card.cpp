#include "app/settings/views/window/section_card.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"
#include "app/vocabulary/views/help_button.h"
#include "app/vocabulary/views/word_list_help.h"
#include "platform/ui/symbols.h"

namespace tamsel::app::settings_window {
namespace {

using views::Ov;

// A 0.5-point line of Ov::ink(0.1), inset 12 points on the leading side when inside a group.
class Hairline : public QWidget {
 public:
  Hairline(bool indent, QWidget* parent) : QWidget(parent), indent_(indent) {
    setObjectName(indent ? "hairline.indented" : "hairline");
    setFixedHeight(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(indent_ ? GroupedRow::inset : 0, 0, width(), 0.5), Ov::ink(0.1).resolve(*this));
  }

 private:
  bool indent_;
};

// The group header: title (13 semibold) over detail (12, Ov::secondary()), the help button at the trailing
// edge, on a faint Ov::ink(0.025) band.
class GroupHeader : public QWidget {
 public:
  GroupHeader(const SettingsGroup& group, QWidget* parent) : QWidget(parent) {
    setObjectName(QString::fromStdString("groupHeader." + group.id));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setAlignment(Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new QLabel(QString::fromStdString(group.title), this);
    title->setObjectName("groupTitle");
    QFont font = title->font();
    font.setPointSizeF(13);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    texts->addWidget(title);
    if (group.detail) {
      auto* detail = new QLabel(QString::fromStdString(*group.detail), this);
      detail->setObjectName("groupDetail");
      QFont small = detail->font();
      small.setPointSizeF(12);
      detail->setFont(small);
      QPalette palette = detail->palette();
      palette.setColor(QPalette::WindowText, Ov::secondary().resolve(*this));
      detail->setPalette(palette);
      texts->addWidget(detail);
    }
    row->addLayout(texts);
    row->addStretch(1);
    row->addSpacing(8);
    if (group.help) {
      const std::string id = group.id;
      auto* help = new vocabulary::HelpButton([id] { return vocabulary::groupHelp(id); }, this);
      help->setObjectName("groupHelpButton");
      row->addWidget(help, 0, Qt::AlignTop);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Ov::ink(0.025).resolve(*this));
  }
};

// "Show all %lld" (chevron down) or "Show less" (chevron up) in Ov::accentDeep, 34 high.
QPushButton* expandControl(bool open, std::size_t total, std::function<void()> toggle, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName("groupExpand");
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setText(open ? QStringLiteral("Show less") : QStringLiteral("Show all %1").arg(total));
  const QColor deep = Ov::accentDeep().resolve(*parent);
  button->setIcon(platform::ui::symbolPixmap(open ? "chevron.up" : "chevron.down", 11, deep));
  button->setFixedHeight(34);
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0 12px; color: %1; }")
                            .arg(deep.name()));
  QObject::connect(button, &QPushButton::clicked, button, [toggle = std::move(toggle)] {
    // Queued: the card is rebuilt, and the clicked button with it.
    QMetaObject::invokeMethod(qApp, toggle, Qt::QueuedConnection);
  });
  return button;
}

}  // namespace

GroupedRow::GroupedRow(const SettingsItem& item, QWidget* parent) : QWidget(parent), id_(item.id) {
  setObjectName(QString::fromStdString("row." + item.id));
  setAttribute(Qt::WA_Hover);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(inset, 8, inset, 8);
  setMinimumHeight(minimumHeight);
  if (item.row) {
    if (QWidget* content = item.row(this)) layout->addWidget(content);
  } else {
    // A row the builder has no view for yet still shows its title.
    auto* title = new QLabel(QString::fromStdString(item.title), this);
    title->setObjectName("rowTitle");
    layout->addWidget(title);
  }
}

double GroupedRow::tint() const { return lit_ ? 0.3 : selected_ ? 0.16 : matched_ ? 0.1 : 0; }

void GroupedRow::setLit(bool lit) {
  if (std::exchange(lit_, lit) != lit) update();
}
void GroupedRow::setSelected(bool selected) {
  if (std::exchange(selected_, selected) != selected) update();
}
void GroupedRow::setMatched(bool matched) {
  if (std::exchange(matched_, matched) != matched) update();
}

void GroupedRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (hovered_ && !lit_ && !selected_) painter.fillRect(rect(), Ov::ink(0.035).resolve(*this));
  if (const double opacity = tint(); opacity > 0) {
    QColor accent = Ov::accent().resolve(*this);
    accent.setAlphaF(static_cast<float>(opacity));
    painter.fillRect(rect(), accent);
  }
}

void GroupedRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void GroupedRow::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

SectionCard::SectionCard(Inputs inputs, QWidget* parent) : QWidget(parent) {
  setObjectName("sectionCard");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto addRow = [&](const SettingsItem& item) {
    auto* row = new GroupedRow(item, this);
    row->setLit(inputs.lit == item.id);
    row->setSelected(inputs.selected == item.id);
    row->setMatched(inputs.matched && inputs.matched(item.id));
    rows_.emplace(item.id, row);
    stack->addWidget(row);
  };
  bool first = true;
  for (const SettingsRun& run : inputs.runs) {
    if (!std::exchange(first, false)) stack->addWidget(new Hairline(false, this));
    if (!run.group) {
      addRow(run.items.front());
      continue;
    }
    auto* header = new GroupHeader(*run.group, this);
    headers_.emplace(run.group->id, header);
    stack->addWidget(header);
    const bool open = inputs.isOpen && inputs.isOpen(run.group->id);
    const GroupShown shown = GroupShown::of(*run.group, run.items.size(), inputs.previews, open);
    for (std::size_t i = 0; i < shown.items; ++i) {
      stack->addWidget(new Hairline(true, this));
      addRow(run.items[i]);
    }
    if (shown.control) {
      stack->addWidget(new Hairline(true, this));
      stack->addWidget(expandControl(open, run.items.size(),
                                     [toggle = inputs.toggleOpen, id = run.group->id] {
                                       if (toggle) toggle(id);
                                     },
                                     this));
    }
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QWidget* SectionCard::header(const std::string& groupID) const {
  const auto found = headers_.find(groupID);
  return found == headers_.end() ? nullptr : found->second;
}

void SectionCard::setLit(const std::optional<std::string>& lit) {
  for (auto& [id, row] : rows_) row->setLit(lit == id);
}

void SectionCard::setSelected(const std::optional<std::string>& selected) {
  for (auto& [id, row] : rows_) row->setSelected(selected == id);
}

void SectionCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), radius, radius);
  painter.fillPath(shape, Ov::sheet().resolve(*this));
  painter.setPen(QPen(Ov::ink(0.1).resolve(*this), 0.5));
  painter.drawPath(shape);
}

}  // namespace tamsel::app::settings_window
