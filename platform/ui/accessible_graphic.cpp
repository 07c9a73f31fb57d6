#include "platform/ui/accessible_graphic.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QVariant>
#include <QWidget>

namespace tamsel::platform::ui {

namespace {

constexpr const char* graphicProperty = "tamselAccessibleGraphic";

QAccessibleInterface* graphicAccessible(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr || !widget->property(graphicProperty).toBool()) return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Graphic);
}

}  // namespace

void makeAccessibleGraphic(QWidget& widget, const QString& name) {
  static const bool installed = (QAccessible::installFactory(graphicAccessible), true);
  (void)installed;
  widget.setProperty(graphicProperty, true);
  widget.setAccessibleName(name);
}

}  // namespace tamsel::platform::ui
