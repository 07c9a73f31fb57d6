#include "app/main_window/dictation_key_row.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/state/app_state.h"
#include "app/views/kit/key_sentence.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/qt_text.h"
#include "common/linux_keys.h"
#include "common/tamsel_log.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::main_window {

using common::DictationKey;
using views::Ov;

namespace {

using views::qt;
using views::systemFont;

// The arrow cluster: two rows of three 30 × 16 cells, 2 points apart, the top corners empty, padded 2
// on the leading side, dimmed.
class ArrowCluster : public QWidget {
 public:
  static constexpr double cellWidth = 30, cellHeight = 16, gap = 2, leading = 2;
  explicit ArrowCluster(QWidget* parent) : QWidget(parent) {
    setObjectName("arrowKeys");
    setToolTip(QStringLiteral("Tamsel can’t use the arrow keys"));
    setFixedSize(static_cast<int>(leading + 3 * cellWidth + 2 * gap), static_cast<int>(std::ceil(keyHeight + shadowRoom)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setOpacity(unusableKeyOpacity);
    const auto appearance = platform::ui::appearanceOf(*this);
    struct Cell {
      int row, column;
      const char* glyph;
    } cells[] = {{0, 1, "▲"}, {1, 0, "◀"}, {1, 1, "▼"}, {1, 2, "▶"}};
    for (const Cell& cell : cells) {
      const QRectF rect(leading + cell.column * (cellWidth + gap), cell.row * (cellHeight + gap), cellWidth, cellHeight);
      CapShape{KeyState::off, 3.5}.paint(painter, rect, appearance);
      ArrowLegend{cell.glyph}.paint(painter, rect, appearance);
    }
  }
};

// "Recommended" over a down-pointing triangle, in the accent's deep colour, at its natural size.
class RecommendedCaption : public QWidget {
 public:
  explicit RecommendedCaption(QWidget* parent) : QWidget(parent) {
    setObjectName("recommendedCaption");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QSize text = QFontMetrics(font()).size(Qt::TextSingleLine, label());
    resize(text.width() + 2, text.height() + 1 + 9);
  }
  static QString label() { return QStringLiteral("Recommended"); }
  QFont font() const { return systemFont(10, QFont::DemiBold); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor deep = Ov::accentDeep().resolve(platform::ui::appearanceOf(*this));
    painter.setPen(deep);
    painter.setFont(font());
    const int textHeight = height() - 10;
    painter.drawText(QRectF(0, 0, width(), textHeight), Qt::AlignCenter, label());
    const double middle = width() / 2.0, top = textHeight + 1.0 + 1.5;
    QPainterPath triangle;
    triangle.moveTo(middle - 4, top);
    triangle.lineTo(middle + 4, top);
    triangle.lineTo(middle, top + 6);
    triangle.closeSubpath();
    painter.fillPath(triangle, deep);
  }
};

// The popover's content: Return presses the default button (Escape closes the popover itself).
class Confirmation : public QWidget {
 public:
  QPushButton* defaultButton = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && defaultButton) {
      defaultButton->click();
      return;
    }
    QWidget::keyPressEvent(event);
  }
};

std::string keyList(const std::vector<DictationKey>& keys) {
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += '"';
    list += common::name(keys[i]);
    list += '"';
  }
  return list + "]";
}

constexpr double captionRise = 32;

}  // namespace

std::optional<DictationKey> DictationKeyRow::dictationKey(RowKey key) {
  switch (key) {
    case RowKey::fn: return DictationKey::function;
    case RowKey::control: return DictationKey::leftControl;
    case RowKey::rightCommand: return DictationKey::rightCommand;
    case RowKey::rightOption: return DictationKey::rightOption;
    default: return std::nullopt;
  }
}

RowKey DictationKeyRow::rowKey(DictationKey key) {
  switch (key) {
    case DictationKey::function: return RowKey::fn;
    case DictationKey::leftControl: return RowKey::control;
    case DictationKey::rightCommand: return RowKey::rightCommand;
    case DictationKey::rightOption: return RowKey::rightOption;
  }
  return RowKey::rightOption;
}

DictationKeyRow::DictationKeyRow(AppState& state, bool problem, std::optional<Picking> picking, Log log, QWidget* parent)
    : QWidget(parent), state_(state), problem_(problem), picking_(picking), log_(std::move(log)) {
  setObjectName("dictationKeyRow");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  // A PC keyboard's bottom row: Ctrl, Super, Alt, the space bar, AltGr, Super, Ctrl (fn, where the
  // desktop reports one, before them; the setup's key step, which offers the keys every keyboard has,
  // leaves it out).
  constexpr RowKey pcOrder[] = {RowKey::fn,    RowKey::control,     RowKey::leftCommand,  RowKey::leftOption,
                                RowKey::space, RowKey::rightOption, RowKey::rightCommand, RowKey::rightControl};
  for (RowKey cap : pcOrder) {
    auto* view = new KeyFaceView(cap, this);
    keys_[static_cast<int>(cap)] = view;
    row->addWidget(view, cap == RowKey::space ? 1 : 0, Qt::AlignBottom);
    if (const auto dictation = dictationKey(cap)) {
      view->setObjectName(QStringLiteral("key.") + qt(common::rawValue(*dictation)));
      view->setAccessibleName(qt(common::name(*dictation)));
      connect(view, &QAbstractButton::clicked, this, [this, key = *dictation] { ask(key); });
      continue;
    }
    // The unusable keys: dimmed, never clicked, not announced.
    view->setOpacity(unusableKeyOpacity);
    view->setAttribute(Qt::WA_TransparentForMouseEvents);
    view->setEnabled(false);
    switch (cap) {
      case RowKey::leftOption: view->setToolTip(QStringLiteral("Tamsel doesn’t use the left %1 key").arg(qt(common::LinuxKeys::alt))); break;
      case RowKey::leftCommand: view->setToolTip(QStringLiteral("Tamsel doesn’t use the left %1 key").arg(qt(common::LinuxKeys::super))); break;
      case RowKey::rightControl: view->setToolTip(QStringLiteral("Tamsel doesn’t use the right %1 key").arg(qt(common::LinuxKeys::ctrl))); break;
      default: view->setToolTip(QStringLiteral("Tamsel can’t use the space bar")); break;
    }
    view->setObjectName(cap == RowKey::space         ? "key.space"
                        : cap == RowKey::leftOption  ? "key.leftOption"
                        : cap == RowKey::rightControl ? "key.rightControl"
                                                      : "key.leftCommand");
  }
  row->addWidget(new ArrowCluster(this), 0, Qt::AlignBottom);
  recommended_ = new RecommendedCaption(this);
  observer_ = state_.changes().observe([this](AppStateField field) {
    if (field == AppStateField::dictationKeys) refresh();
  });
  refresh();
}

DictationKeyRow::~DictationKeyRow() {
  state_.changes().remove(observer_);
  if (popover_) delete popover_.data();
}

KeyFaceView& DictationKeyRow::key(RowKey key) const { return *keys_[static_cast<int>(key)]; }

void DictationKeyRow::setProblem(bool problem) {
  problem_ = problem;
  refresh();
}

void DictationKeyRow::setPicking(std::optional<Picking> picking) {
  picking_ = picking;
  refresh();
}

void DictationKeyRow::refresh() {
  const auto& chosenKeys = state_.dictationKeys();
  // fn only where the keyboard has one (or it is chosen, so it can be taken off).
  const bool fnChosen = std::ranges::find(chosenKeys, DictationKey::function) != chosenKeys.end();
  const bool fnShown = !picking_ && (state_.keyboardHasFn() || fnChosen);
  for (DictationKey dictation : common::allDictationKeys) {
    KeyFaceView& view = key(rowKey(dictation));
    const bool chosen = std::ranges::find(chosenKeys, dictation) != chosenKeys.end();
    if (picking_) {
      view.setState(KeyState::on);
      view.setFill(picking_->held == dictation ? picking_->progress : 0);
      view.setToolTip({});
      view.setAttribute(Qt::WA_TransparentForMouseEvents, true);
      continue;
    }
    view.setState(!chosen ? KeyState::off : problem_ ? KeyState::bad : KeyState::on);
    view.setFill(0);
    view.setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (dictation == DictationKey::function && !fnShown)
      view.setToolTip({});  // a key that is not drawn says nothing
    else
      view.setToolTip(chosen ? QStringLiteral("Dictation key") : QStringLiteral("Dictate with %1").arg(qt(common::label(dictation))));
    view.setCheckable(true);
    view.setChecked(chosen);  // the selected trait
  }
  key(RowKey::fn).setVisible(fnShown);
  // Room above the row for the caption in picking mode; it stands over right Option.
  setContentsMargins(0, picking_ ? static_cast<int>(captionRise) : 0, 0, 0);
  recommended_->setVisible(picking_.has_value());
  if (picking_ && popover_) popover_->close();
  updateGeometry();
  placeCaption();
}

void DictationKeyRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeCaption();
}

// The caption is centred over right Option, its top 32 points above the key's.
void DictationKeyRow::placeCaption() {
  if (layout()) layout()->activate();
  const QRect anchor = key(RowKey::rightOption).geometry();
  recommended_->move(anchor.center().x() - recommended_->width() / 2, anchor.top() - static_cast<int>(captionRise));
}

void DictationKeyRow::ask(DictationKey dictation) {
  if (picking_) return;
  KeyFaceView& view = key(rowKey(dictation));
  view.setChecked(std::ranges::find(state_.dictationKeys(), dictation) != state_.dictationKeys().end());
  if (popover_) popover_->close();
  asking_ = dictation;
  const bool chosen = std::ranges::find(state_.dictationKeys(), dictation) != state_.dictationKeys().end();
  QWidget* shown = platform::ui::showPopover(view, confirmation(dictation, chosen));
  popover_ = shown;
  connect(shown, &QObject::destroyed, this, [this, shown] {
    if (popover_ == nullptr || popover_.data() == shown) asking_.reset();
  });
}

QWidget* DictationKeyRow::confirmation(DictationKey dictation, bool chosen) {
  auto* content = new Confirmation;
  content->setObjectName("keyConfirmation");
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  const bool only = chosen && state_.dictationKeys().size() < 2;
  const char* title = !chosen ? "Use %@ to dictate?" : only ? "%@ is your dictation key" : "Stop using %@?";
  std::string localised = title;
  localised.replace(localised.find("%@"), 2, views::KeySentence::slot(0));
  auto* sentence = new views::KeySentenceView(
      views::KeySentence(localised, {{views::KeySentence::key(views::InlineKeycap::forKey(dictation, 13))}}), content);
  sentence->setObjectName("confirmationTitle");
  sentence->setFont(systemFont(14, QFont::DemiBold));
  sentence->setAlignment(Qt::AlignHCenter);
  column->addWidget(sentence);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch();
  auto button = [&](const char* text, std::function<void()> act, bool isDefault) {
    auto* b = new QPushButton(QString::fromUtf8(text), content);
    b->setObjectName(QStringLiteral("confirm.") + QString::fromUtf8(text));
    b->setAutoDefault(false);
    if (isDefault) {
      content->defaultButton = b;
      b->setDefault(true);
    }
    connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] {
      // Close first, then act.
      asking_.reset();
      if (QWidget* open = popover_) {
        popover_ = nullptr;
        open->close();
      }
      if (act) act();
    });
    buttons->addWidget(b);
  };
  if (!chosen) {
    button("Cancel", {}, false);
    button("Switch", [this, dictation] {
      state_.setDictationKeys({dictation});
      log("switched to " + std::string(common::name(dictation)));
    }, false);
    button("Add", [this, dictation] {
      state_.addDictationKey(dictation);
      log("added " + std::string(common::name(dictation)));
    }, true);
  } else if (!only) {
    button("Cancel", {}, false);
    button("Stop", [this, dictation] {
      state_.removeDictationKey(dictation);
      log("stopped " + std::string(common::name(dictation)));
    }, true);
  } else {
    button("OK", {}, true);
  }
  buttons->addStretch();
  column->addLayout(buttons);
  return content;
}

void DictationKeyRow::log(const std::string& action) {
  const std::string line = "HOTKEY: dictation key " + action + " on the Overview: keys " + keyList(state_.dictationKeys()) +
                           " switch " + std::string(common::name(state_.handsFreeSwitch()));
  if (log_)
    log_(line);
  else
    common::TamselLog::write("APP", line);
}

}  // namespace tamsel::app::main_window
