#include "platform/ui/tray_item.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace tamsel::platform::ui {

TrayItem::TrayItem() : icon_(std::make_unique<QSystemTrayIcon>()) {
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) click();
  });
}

TrayItem::~TrayItem() = default;

void TrayItem::setImage(QImage image) {
  image_ = std::move(image);
  push();
}

void TrayItem::setOpacity(double opacity) {
  opacity = std::clamp(opacity, 0.0, 1.0);
  if (opacity == opacity_) return;
  opacity_ = opacity;
  push();
}

QImage TrayItem::shownImage() const {
  if (image_.isNull() || opacity_ >= 1.0) return image_;
  QImage shown(image_.size(), QImage::Format_ARGB32_Premultiplied);
  shown.setDevicePixelRatio(image_.devicePixelRatio());
  shown.fill(Qt::transparent);
  QPainter painter(&shown);
  painter.setOpacity(opacity_);
  painter.drawImage(QPointF(0, 0), image_);
  return shown;
}

void TrayItem::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  push();
}

QRect TrayItem::geometry() const {
  const QRect reported = icon_->geometry();
  if (reported.isValid() && !reported.isEmpty()) return reported;
  return QRect(QCursor::pos(), QSize(1, 1));
}

bool TrayItem::hostAvailable() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QColor TrayItem::templateTint() { return QApplication::palette().color(QPalette::WindowText); }

void TrayItem::setContextMenu(QMenu* menu) {
  menu_ = menu;
  icon_->setContextMenu(menu);
}

void TrayItem::click() {
  if (onClick) onClick();
}

void TrayItem::push() {
  if (!image_.isNull()) icon_->setIcon(QIcon(QPixmap::fromImage(shownImage())));
  // A tray icon without an image or without a host is kept hidden: Qt warns about both.
  icon_->setVisible(visible_ && !image_.isNull() && hostAvailable());
}

}  // namespace tamsel::platform::ui
