#include "platform/ui/testing/layout_check.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QToolButton>

#include "platform/testing/build_paths.h"
#include "platform/ui/testing/contrast_check.h"
#include "platform/ui/testing/view_test_kit.h"
#include "platform/ui/user_data_text.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::platform::ui::testing {

namespace {

// A box may be a pixel short of a hint that rounds up.
constexpr int slack = 1;

QString shortened(QString text) {
  text.replace('\n', ' ');
  return text.size() > 48 ? text.left(47) + QChar(0x2026) : text;
}

// Qt takes the "&" of "Setup & Help" as the mnemonic of the space after it, so the entry reads
// "Setup  Help" with nothing underlined where a user looks for the ampersand.
bool spaceMnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    if (text[i + 1].isSpace()) return true;
  }
  return false;
}

// Whether `shown` is `whole` with letters given up for an ellipsis, as Qt elides at its end, its
// start or its middle. A tooltip that explains ("Loading…" beside "Reading the model") is not that.
bool elidedFrom(const QString& shown, const QString& whole) {
  const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
  if (whole.isEmpty() || shown == whole || ellipsis < 0) return false;
  const QString before = shown.left(ellipsis);
  const QString after = shown.mid(ellipsis + 1);
  return whole.size() > before.size() + after.size() && whole.startsWith(before) && whole.endsWith(after);
}

// A user's data in a row that cannot grow may keep its whole text and elide as it paints, the
// tooltip the same.
bool elidesAsItPaints(const QWidget& widget, const QString& text) {
  return isUserData(widget) && widget.toolTip() == text;
}

// A flat button, or one its style sheet draws without a border, has no frame to keep text from.
bool frameless(const QPushButton& button) {
  if (button.isFlat()) return true;
  QString sheet = button.styleSheet();
  sheet.remove(' ');
  return sheet.contains("border:none") || sheet.contains("background:transparent");
}

struct Checker {
  std::vector<std::string> faults;

  void fault(const QWidget& widget, const std::string& problem) { faults.push_back(describe(widget) + ": " + problem); }

  // A text its view elided, the whole in its tooltip: letters a user cannot read where they look.
  void elision(const QWidget& widget, const QString& text) {
    if (elidedFrom(text, widget.toolTip()) && !isUserData(widget))
      fault(widget, "it shows less than its text \"" + shortened(widget.toolTip()).toStdString() +
                        "\" (only a user's data in a row that cannot grow may elide)");
  }

  void label(const QLabel& label) {
    if (label.text().isEmpty() || !label.pixmap().isNull()) return;
    elision(label, label.text());
    if (label.wordWrap()) {
      const int needed = label.heightForWidth(label.width());
      if (needed > label.height() + slack)
        fault(label, "its wrapped lines need " + std::to_string(needed) + " px of height, it has " +
                         std::to_string(label.height()));
      return;
    }
    const QSize needed = label.sizeHint();
    if (needed.width() > label.width() + slack && !elidesAsItPaints(label, label.text()))
      fault(label, "its text needs " + std::to_string(needed.width()) + " px of width, it has " +
                       std::to_string(label.width()) + " (cut short)");
    if (needed.height() > label.height() + slack)
      fault(label, "its text needs " + std::to_string(needed.height()) + " px of height, it has " +
                       std::to_string(label.height()));
  }

  void button(const QAbstractButton& button) {
    const QString text = button.text();
    if (text.isEmpty()) return;
    if (spaceMnemonic(text)) fault(button, "its \"&\" is taken as a mnemonic (write \"&&\")");
    elision(button, text);
    if (auto* push = qobject_cast<const QPushButton*>(&button)) {
      QStyleOptionButton option;
      option.initFrom(push);
      option.text = text;
      option.icon = push->icon();
      option.iconSize = push->iconSize();
      if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
      const QRect inside = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
      const QSize drawn = push->fontMetrics().size(Qt::TextShowMnemonic, text);
      const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
      if (drawn.width() + icon > inside.width() + slack) {
        fault(button, "its text needs " + std::to_string(drawn.width() + icon) + " px, its frame holds " +
                          std::to_string(inside.width()));
      } else if (!frameless(*push)) {
        // The room from the button's edge to its text grows with the text's size.
        const int room = (push->width() - drawn.width() - icon) / 2;
        const int wanted = static_cast<int>(std::ceil(push->fontMetrics().height() * buttonPadding));
        if (room + slack < wanted)
          fault(button, "its text has " + std::to_string(room) + " px from its edges, its size wants " +
                            std::to_string(wanted));
      }
      if (drawn.height() > inside.height() + slack)
        fault(button, "its text needs " + std::to_string(drawn.height()) + " px of height, its frame holds " +
                          std::to_string(inside.height()));
      return;
    }
    if (auto* tool = qobject_cast<const QToolButton*>(&button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
      return;
    if (button.hasHeightForWidth()) {
      // A button that wraps its own text (the player's chips) needs its height at the width it has.
      const int needed = button.heightForWidth(button.width());
      if (needed > button.height() + slack)
        fault(button, "its wrapped text needs " + std::to_string(needed) + " px of height, it has " +
                          std::to_string(button.height()));
      return;
    }
    const QSize needed = button.sizeHint();
    if (needed.width() > button.width() + slack || needed.height() > button.height() + slack)
      fault(button, "its text needs " + std::to_string(needed.width()) + "x" + std::to_string(needed.height()) +
                        " px, it has " + std::to_string(button.width()) + "x" + std::to_string(button.height()));
  }

  void comboBox(const QComboBox& box) {
    const QString text = box.currentText();
    if (text.isEmpty() || box.isEditable()) return;
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.currentText = text;
    option.currentIcon = box.itemIcon(box.currentIndex());
    option.iconSize = box.iconSize();
    const QRect field = box.style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, &box);
    const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    const int needed = box.fontMetrics().horizontalAdvance(text) + icon;
    if (needed > field.width() + slack)
      fault(box, "its choice needs " + std::to_string(needed) + " px, its field has " + std::to_string(field.width()) +
                     " (Qt elides it)");
  }

  // A line edit without a frame of its own sits in a box its parent draws (a token field, a search
  // bar): its text keeps `buttonPadding` of its line height from that box's left edge, as a framed
  // field's does from its own.
  void lineEdit(const QLineEdit& edit) {
    if (edit.hasFrame() || edit.alignment().testFlag(Qt::AlignRight) || edit.alignment().testFlag(Qt::AlignHCenter))
      return;
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.rect = edit.rect();
    option.lineWidth = 0;
    const QRect contents = edit.style()->subElementRect(QStyle::SE_LineEditContents, &option, &edit);
    // QLineEdit keeps 2 px between its contents rectangle and the text.
    constexpr int lineEditMargin = 2;
    const int room = edit.x() + contents.left() + edit.textMargins().left() + lineEditMargin;
    const int wanted = static_cast<int>(std::ceil(edit.fontMetrics().height() * buttonPadding));
    if (room + slack < wanted)
      fault(edit, "its text has " + std::to_string(room) + " px from its box's left edge, its size wants " +
                      std::to_string(wanted));
  }

  // The content of a scroll area scrolls inside the viewport; where a scroll bar is off, the content
  // must fit across that direction.
  void scrollArea(const QAbstractScrollArea& area) {
    auto* scroll = qobject_cast<const QScrollArea*>(&area);
    if (scroll == nullptr || scroll->widget() == nullptr || scroll->widget()->isHidden()) return;
    const QWidget& content = *scroll->widget();
    const QSize viewport = area.viewport()->size();
    if (area.horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && content.width() > viewport.width() + slack)
      fault(content, "wider (" + std::to_string(content.width()) + " px) than its scroll area's viewport (" +
                         std::to_string(viewport.width()) + " px), which does not scroll across");
    if (area.verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff && content.height() > viewport.height() + slack)
      fault(content, "taller (" + std::to_string(content.height()) + " px) than its scroll area's viewport (" +
                         std::to_string(viewport.height()) + " px), which does not scroll down");
  }

  void screen(const QWidget& window) {
    const Qt::WindowType type = window.windowType();
    const bool panel = type == Qt::Popup || type == Qt::ToolTip || type == Qt::Tool || type == Qt::SplashScreen ||
                       window.windowFlags().testFlag(Qt::FramelessWindowHint);
    if (!panel || !window.isVisible() || window.screen() == nullptr) return;
    const QRect available = window.screen()->availableGeometry();
    const QRect frame = window.frameGeometry();
    if (!available.contains(frame))
      fault(window, "at " + std::to_string(frame.x()) + "," + std::to_string(frame.y()) + " " +
                        std::to_string(frame.width()) + "x" + std::to_string(frame.height()) +
                        ", outside its screen's available " + std::to_string(available.x()) + "," +
                        std::to_string(available.y()) + " " + std::to_string(available.width()) + "x" +
                        std::to_string(available.height()));
  }

  struct Placed {
    QWidget* widget;
    const QGridLayout* grid;  // the grid that placed it, or null
    int row, column, rows, columns;
  };

  static void placed(QLayout& layout, std::vector<Placed>& out) {
    if (qobject_cast<QStackedLayout*>(&layout) != nullptr) return;  // stacking is its purpose
    auto* grid = qobject_cast<QGridLayout*>(&layout);
    for (int i = 0; i < layout.count(); ++i) {
      QLayoutItem* item = layout.itemAt(i);
      if (item == nullptr) continue;
      if (QLayout* inner = item->layout()) {
        placed(*inner, out);
        continue;
      }
      QWidget* widget = item->widget();
      if (widget == nullptr || widget->isHidden() || widget->isWindow() || widget->size().isEmpty()) continue;
      Placed entry{widget, grid, 0, 0, 1, 1};
      if (grid != nullptr) grid->getItemPosition(i, &entry.row, &entry.column, &entry.rows, &entry.columns);
      out.push_back(entry);
    }
  }

  static bool sharesCell(const Placed& a, const Placed& b) {
    if (a.grid == nullptr || a.grid != b.grid) return false;
    const bool rows = a.row < b.row + b.rows && b.row < a.row + a.rows;
    const bool columns = a.column < b.column + b.columns && b.column < a.column + a.columns;
    return rows && columns;
  }

  void overlaps(QWidget& parent) {
    if (parent.layout() == nullptr) return;
    std::vector<Placed> children;
    placed(*parent.layout(), children);
    for (std::size_t i = 0; i < children.size(); ++i)
      for (std::size_t j = i + 1; j < children.size(); ++j) {
        if (sharesCell(children[i], children[j])) continue;
        const QRect a = children[i].widget->geometry();
        const QRect b = children[j].widget->geometry();
        if (children[i].widget->parentWidget() != children[j].widget->parentWidget()) continue;
        const QRect common = a.intersected(b);
        if (common.width() > slack && common.height() > slack)
          fault(*children[i].widget, "overlaps " + describe(*children[j].widget) + " by " +
                                         std::to_string(common.width()) + "x" + std::to_string(common.height()) +
                                         " px");
      }
  }

  // A modal layer (a sheet or panel over its siblings) takes their clicks while it shows: a shown
  // sibling stacked above it that it covers draws over it and takes the clicks meant for it.
  void modalLayers(const QWidget& parent) {
    const QObjectList& children = parent.children();  // bottom to top
    for (qsizetype i = 0; i < children.size(); ++i) {
      auto* layer = qobject_cast<QWidget*>(children[i]);
      if (layer == nullptr || layer->isWindow() || layer->isHidden() || !isModalLayer(*layer)) continue;
      for (qsizetype j = i + 1; j < children.size(); ++j) {
        auto* above = qobject_cast<QWidget*>(children[j]);
        if (above == nullptr || above->isWindow() || above->isHidden() || above->size().isEmpty()) continue;
        const QRect common = layer->geometry().intersected(above->geometry());
        if (common.width() > slack && common.height() > slack)
          fault(*layer, "a modal layer under " + describe(*above) + " (" + std::to_string(common.width()) + "x" +
                            std::to_string(common.height()) + " px of it)");
      }
    }
  }

  void menuEntries(const QWidget& owner) {
    for (const QAction* action : owner.actions())
      if (spaceMnemonic(action->text()))
        fault(owner, "its entry \"" + shortened(action->text()).toStdString() +
                         "\" takes its \"&\" as a mnemonic (write \"&&\")");
  }

  void widget(QWidget& widget) {
    if (auto* label = qobject_cast<QLabel*>(&widget)) this->label(*label);
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) this->button(*button);
    if (auto* box = qobject_cast<QComboBox*>(&widget)) comboBox(*box);
    if (auto* edit = qobject_cast<QLineEdit*>(&widget)) lineEdit(*edit);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(&widget)) scrollArea(*area);
    if (qobject_cast<QMenu*>(&widget) != nullptr || qobject_cast<QMenuBar*>(&widget) != nullptr) menuEntries(widget);
    // A button's menu opens from it, wherever the menu's widget is kept.
    if (auto* tool = qobject_cast<QToolButton*>(&widget); tool && tool->menu() != nullptr) menuEntries(*tool->menu());
    if (auto* push = qobject_cast<QPushButton*>(&widget); push && push->menu() != nullptr) menuEntries(*push->menu());
    overlaps(widget);
    modalLayers(widget);

    // A scroll area's viewport holds content that moves under it; everything else stays inside its
    // parent, or the parent's border cuts it.
    const bool viewport = widget.parentWidget() != nullptr &&
                          qobject_cast<QAbstractScrollArea*>(widget.parentWidget()) != nullptr &&
                          qobject_cast<QAbstractScrollArea*>(widget.parentWidget())->viewport() == &widget;
    for (QObject* object : widget.children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (child == nullptr) continue;
      if (child->isWindow()) {
        if (child->isVisible()) tree(*child);
        continue;
      }
      if (child->isHidden() || child->size().isEmpty()) continue;
      if (!viewport && !widget.rect().adjusted(-slack, -slack, slack, slack).contains(child->geometry())) {
        const QRect g = child->geometry();
        fault(*child, "at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) +
                          "x" + std::to_string(g.height()) + ", outside its parent's " +
                          std::to_string(widget.width()) + "x" + std::to_string(widget.height()) + " (" +
                          describe(widget) + ")");
        continue;
      }
      this->widget(*child);
    }
  }

  void tree(QWidget& root) {
    screen(*root.window());
    if (root.isWindow()) screen(root);
    widget(root);
  }
};

}  // namespace

std::string describe(const QWidget& widget) {
  std::string name;
  if (!widget.objectName().isEmpty()) {
    name = widget.objectName().toStdString() + " (" + widget.metaObject()->className() + ")";
  } else {
    name = widget.metaObject()->className();
    for (const QWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget())
      if (!up->objectName().isEmpty()) {
        name += " in " + up->objectName().toStdString();
        break;
      }
  }
  const QString text = shownText(widget);
  if (!text.isEmpty()) name += " \"" + shortened(text).toStdString() + "\"";
  return name;
}

std::vector<std::string> layoutFaults(QWidget& root) {
  // Layouts apply pending requests first, as they would before the next paint; nothing else runs.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  Checker checker;
  checker.tree(root);
  return std::move(checker.faults);
}

namespace {

struct KnownFault {
  std::string snapshot;
  std::string text;
};

const std::vector<KnownFault>& knownFaults() {
  static const std::vector<KnownFault> known = [] {
    std::vector<KnownFault> read;
    std::ifstream file(platform::testing::sourcePath("snapshots/known_layout_faults.txt"));
    for (std::string line; std::getline(file, line);) {
      const auto bar = line.find('|');
      if (line.empty() || line.starts_with('#') || bar == std::string::npos) continue;
      read.push_back({line.substr(0, bar), line.substr(bar + 1)});
    }
    return read;
  }();
  return known;
}

}  // namespace

std::vector<std::string> layoutFaults(QWidget& root, const QImage& drawn) {
  std::vector<std::string> faults = layoutFaults(root);
  for (std::string& fault : contrastFaults(root, drawn)) faults.push_back(std::move(fault));
  return faults;
}

namespace {

void expectNoFaults(const std::vector<std::string>& faults, const std::string& snapshot) {
  for (const std::string& fault : faults) {
    const bool known = !snapshot.empty() && std::ranges::any_of(knownFaults(), [&](const KnownFault& k) {
      return k.snapshot == snapshot && fault.find(k.text) != std::string::npos;
    });
    if (known) {
      std::cout << "known layout fault of " << snapshot << ": " << fault << "\n";
      continue;
    }
    ADD_FAILURE() << "layout" << (snapshot.empty() ? "" : " of " + snapshot) << ": " << fault;
  }
}

}  // namespace

void expectSoundLayout(QWidget& root, const std::string& snapshot) { expectNoFaults(layoutFaults(root), snapshot); }
void expectSoundLayout(QWidget& root, const QImage& drawn, const std::string& snapshot) {
  expectNoFaults(layoutFaults(root, drawn), snapshot);
}

}  // namespace tamsel::platform::ui::testing
