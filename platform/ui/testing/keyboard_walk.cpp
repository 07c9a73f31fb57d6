#include "platform/ui/testing/keyboard_walk.h"

#include <algorithm>
#include <set>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include "platform/ui/testing/contrast_check.h"
#include "platform/ui/testing/layout_check.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::platform::ui::testing {

namespace {

constexpr int ringRoom = 4;
constexpr double ringContrast = 3.0;
// A one-pixel ring around a 16 px check box's indicator.
constexpr int ringPixels = 64;

// Pixels of `area` that differ between the two drawings by at least the ring's contrast.
int changed(const QImage& before, const QImage& after, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (contrastRatio(QColor(before.pixel(x, y)), QColor(after.pixel(x, y))) >= ringContrast) ++count;
  return count;
}

bool typesText(const QWidget& widget) {
  if (auto* edit = qobject_cast<const QTextEdit*>(&widget)) return !edit->isReadOnly();
  if (auto* plain = qobject_cast<const QPlainTextEdit*>(&widget)) return !plain->isReadOnly();
  return false;
}

std::string tabStep(std::size_t index) { return "Tab " + std::to_string(index + 1); }

void focusWindow(QWidget& window) {
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  settle();
}

}  // namespace

std::vector<std::string> keyboardWalkFaults(QWidget& window, const std::vector<QString>& order) {
  std::vector<std::string> faults;
  if (order.empty() || !window.isVisible()) return {"the walk wants a shown window and its controls' order"};
  focusWindow(window);
  const QPointer<QWidget> before = QApplication::focusWidget();
  if (before != nullptr) before->clearFocus();
  settle();
  const QImage unfocused = image(window);
  std::set<const QWidget*> reached;
  const QWidget* previous = nullptr;
  for (std::size_t i = 0; i <= order.size(); ++i) {
    press(window, Qt::Key_Tab);
    settle();
    QWidget* focused = QApplication::focusWidget();
    const QString& wanted = order[i % order.size()];
    if (focused == nullptr || !window.isAncestorOf(focused)) {
      faults.push_back(tabStep(i) + " left the window's controls; reading order wants " + wanted.toStdString());
      break;
    }
    if (focused == previous && typesText(*focused)) {
      faults.push_back(tabStep(i) + " typed a tab into " + describe(*focused) + " instead of moving on");
      break;
    }
    previous = focused;
    if (focused->objectName() != wanted)
      faults.push_back(tabStep(i) + " reached " + describe(*focused) + "; reading order wants " + wanted.toStdString());
    reached.insert(focused);
    if (i == order.size()) break;  // back at the first: its ring was seen
    const QImage drawn = image(window);
    // A field without a frame of its own shows its focus on the box its parent draws around it.
    auto* edit = qobject_cast<QLineEdit*>(focused);
    const QWidget& ringed = edit != nullptr && !edit->hasFrame() && edit->parentWidget() != &window ? *edit->parentWidget() : *focused;
    const QRect area = QRect(ringed.mapTo(&window, QPoint(0, 0)), ringed.size())
                           .adjusted(-ringRoom, -ringRoom, ringRoom, ringRoom)
                           .intersected(drawn.rect());
    const int ringWanted = std::min(ringPixels, ringed.width() + ringed.height());
    if (const int ring = changed(unfocused, drawn, area); ring < ringWanted)
      faults.push_back(tabStep(i) + ": " + describe(*focused) + " shows no focus ring (" + std::to_string(ring) +
                       " px changed by 3:1, a ring wants " + std::to_string(ringWanted) + ")");
  }
  // The focus goes back where the walk found it, as a click leaves it (no ring), for what the test
  // does next.
  if (before != nullptr) {
    before->setFocus(Qt::OtherFocusReason);
  } else if (QWidget* last = QApplication::focusWidget()) {
    last->clearFocus();
  }
  window.setAttribute(Qt::WA_KeyboardFocusChange, false);
  settle();
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    if (widget->isWindow() || !widget->isVisible() || !widget->isEnabled() || widget->focusProxy() != nullptr) continue;
    if ((widget->focusPolicy() & Qt::TabFocus) == 0 || reached.contains(widget)) continue;
    if (std::ranges::find(order, widget->objectName()) != order.end()) continue;  // a wrong order says it
    faults.push_back(describe(*widget) + " takes Tab but is not in the reading order given");
  }
  for (const QString& name : order)
    if (std::ranges::none_of(reached, [&](const QWidget* w) { return w->objectName() == name; }))
      faults.push_back(name.toStdString() + " is never reached by Tab");
  return faults;
}

void expectKeyboardWalk(QWidget& window, const std::vector<QString>& order) {
  for (const std::string& fault : keyboardWalkFaults(window, order)) ADD_FAILURE() << "keyboard walk: " << fault;
}

void expectClosesOnEscapeAndCtrlW(const std::function<QWidget*()>& open) {
  struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* name;
  };
  for (const Key& key : {Key{Qt::Key_Escape, Qt::NoModifier, "Escape"}, Key{Qt::Key_W, Qt::ControlModifier, "Ctrl+W"}}) {
    QPointer<QWidget> shown = open();
    if (shown == nullptr) {
      ADD_FAILURE() << "nothing opened before " << key.name;
      return;
    }
    settle();
    focusWindow(*shown->window());
    const std::string what = describe(*shown);
    press(*shown, key.key, key.modifiers);
    settle();
    EXPECT_TRUE(shown == nullptr || !shown->isVisible()) << key.name << " left " << what << " open";
  }
}

}  // namespace tamsel::platform::ui::testing
