#include "app/snapshots/text_recognition.h"

#include <memory>

#include <QImage>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace tamsel::app::snapshots {

std::vector<RecognisedLine> recogniseTile(const QImage& tile, int offsetY) {
  std::vector<RecognisedLine> lines;
  if (tile.isNull()) return lines;
  tesseract::TessBaseAPI api;
  // French first, then English; the system's data folder.
  if (api.Init(nullptr, "fra+eng", tesseract::OEM_LSTM_ONLY) != 0) return lines;
  const QImage rgb = tile.convertToFormat(QImage::Format_RGB888);
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, static_cast<int>(rgb.bytesPerLine()));
  api.SetSourceResolution(144);  // the tour draws at twice 72 points an inch
  if (api.Recognize(nullptr) != 0) return lines;
  std::unique_ptr<tesseract::ResultIterator> at(api.GetIterator());
  if (!at) return lines;
  do {
    std::unique_ptr<char[]> utf8(at->GetUTF8Text(tesseract::RIL_TEXTLINE));
    if (!utf8) continue;
    std::string text(utf8.get());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!at->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
    lines.push_back({std::move(text), {left, offsetY + top, right - left, bottom - top}});
  } while (at->Next(tesseract::RIL_TEXTLINE));
  api.End();
  return lines;
}

}  // namespace tamsel::app::snapshots
