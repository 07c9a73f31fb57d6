#include "app/snapshots/png_file.h"

#include <string_view>

#include <QBuffer>
#include <QImage>

#include "platform/base/file.h"

namespace tamsel::app::snapshots {

bool writePNG(const QImage& image, const std::filesystem::path& file) {
  if (image.isNull()) return false;
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) return false;
  return platform::writeFileAtomically(file, std::string_view(png.constData(), png.size())).has_value();
}

}  // namespace tamsel::app::snapshots
