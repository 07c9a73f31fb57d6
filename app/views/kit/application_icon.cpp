#include "app/views/kit/application_icon.h"

#include <QByteArray>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "common/bundle_info.h"

namespace tamsel::app::views {

namespace {

// The artwork drawn at the sizes an icon is asked for (the engine scales the nearest).
QIcon packageIcon() {
  QSvgRenderer renderer(QByteArray(packageIconSvg.data(), static_cast<qsizetype>(packageIconSvg.size())));
  QIcon icon;
  for (int side : {16, 24, 32, 48, 64, 96, 128, 184, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, side, side));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon applicationIcon() {
  // The icon is named by the identifier (a program without its identity file has only its own).
  if (const auto prefix = common::BundleInfo::main().value("TamselIDPrefix")) {
    const QString name = QString::fromStdString(*prefix);
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  }
  static const QIcon own = packageIcon();
  return own;
}

}  // namespace tamsel::app::views
