#include "platform/ui/scroll_area_accessible.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QString>

namespace tamsel::platform::ui {
namespace {

class ScrollAreaAccessible final : public QAccessibleWidget {
 public:
  explicit ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

  int childCount() const override { return static_cast<int>(parts().size()); }

  QAccessibleInterface* child(int index) const override {
    const QWidgetList list = parts();
    return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr || !child->object() || !child->object()->isWidgetType()) return -1;
    return static_cast<int>(parts().indexOf(static_cast<QWidget*>(child->object())));
  }

 private:
  QWidgetList parts() const {
    QWidgetList list;
    const auto* area = static_cast<const QAbstractScrollArea*>(widget());
    if (area == nullptr) return list;
    if (QWidget* viewport = area->viewport()) list.append(viewport);
    for (const QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
      if (bar != nullptr && bar->isVisible() && bar->parentWidget() != nullptr) list.append(bar->parentWidget());
    if (QWidget* corner = area->cornerWidget(); corner != nullptr && corner->isVisible()) list.append(corner);
    return list;
  }
};

}  // namespace

QAccessibleInterface* scrollAreaAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea")) return nullptr;
  auto* area = qobject_cast<QAbstractScrollArea*>(object);
  return area != nullptr ? new ScrollAreaAccessible(area) : nullptr;
}

}  // namespace tamsel::platform::ui
