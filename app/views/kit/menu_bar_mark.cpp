#include "app/views/kit/menu_bar_mark.h"

#include <cmath>

#include <QByteArray>
#include <QPainter>
#include <QSvgRenderer>

#include "common/bundle_info.h"
#include "common/tamsel_identity.h"

namespace tamsel::app::views {

namespace {

// A bee seen from above on an 18 × 18 grid: a striped body and two wings. The canary mark adds a dot
// at its lower right so the two builds tell apart in the tray.
constexpr std::string_view bee =
    R"(<path fill="#000" fill-rule="evenodd" d="M9 3.2c2 0 3.3 1.9 3.3 4.6v3.4c0 2.6-1.5 4.6-3.3 4.6s-3.3-2-3.3-4.6V7.8C5.7 5.1 7 3.2 9 3.2z)"
    R"(M5.9 8.6h6.2v1.3H5.9zM5.9 11.2h6.2v1.3H5.9z"/>)"
    R"(<path fill="#000" d="M5.2 7.6C3.1 7.9 1.3 6.9 1 5.3.8 4.1 2 3.3 3.5 3.8c1.2.4 1.9 1.8 1.7 3.8zM12.8 7.6c2.1.3 3.9-.7 4.2-2.3.2-1.2-1-2-2.5-1.5-1.2.4-1.9 1.8-1.7 3.8z"/>)"
    R"(<path fill="none" stroke="#000" stroke-width="1" stroke-linecap="round" d="M8 3.4L6.9 1.4M10 3.4l1.1-2"/>)";
constexpr std::string_view canaryDot = R"(<circle cx="15.5" cy="15.5" r="2" fill="#000"/>)";

QByteArray markSvg(bool canary) {
  QByteArray svg(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 18 18">)");
  svg.append(bee.data(), static_cast<qsizetype>(bee.size()));
  if (canary) svg.append(canaryDot.data(), static_cast<qsizetype>(canaryDot.size()));
  svg.append("</svg>");
  return svg;
}

}  // namespace

const std::string& MenuBarMark::name() {
  // From the identity file when the program has one (a test program has none: the regular mark).
  static const std::string chosen =
      nameFor(common::isCanaryFlavor(common::BundleInfo::main().value("TamselFlavor").value_or("")));
  return chosen;
}

std::optional<QImage> MenuBarMark::image(std::string_view name, double scale, double devicePixelRatio) {
  if (name != nameFor(false) && name != nameFor(true)) return std::nullopt;
  const QSizeF logical = naturalSize * scale;
  QImage image((logical * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(markSvg(name == nameFor(true)));
  QPainter painter(&image);
  renderer.render(&painter, QRectF(QPointF(0, 0), logical));
  return image;
}

}  // namespace tamsel::app::views
