#include "player/chrome/video_view.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <QMetaObject>
#include <QPainter>
#include <QPointer>

namespace tamsel::player::chrome {

struct VideoView::Mailbox {
  std::mutex lock;
  QPointer<VideoView> view;  // cleared under the lock before the view goes
  std::optional<VideoFrame> frame;
  bool renderAsked = false;  // one queued render per burst of pictures
};

namespace {

struct Matrix {
  double kr, kb;
};

Matrix matrixOf(const PixelBuffer& pixels) {
  const std::string& name = pixels.yCbCrMatrix.value_or("");
  if (name.find("601") != std::string::npos || name == "smpte170m" || name == "bt470bg") return {0.299, 0.114};
  if (name.find("2020") != std::string::npos) return {0.2627, 0.0593};
  return {0.2126, 0.0722};  // BT.709, also when the file names none
}

// Video range 4:2:0, luma then interleaved chroma; `shift` brings 16-bit words to 8 bits.
template <class Sample>
QImage biPlanar(const PixelBuffer& pixels, int shift) {
  const int w = pixels.width, h = pixels.height;
  const std::size_t lumaEnd = pixels.planeOffset[0] + std::size_t(pixels.bytesPerRow[0]) * h;
  const std::size_t chromaEnd = pixels.planeOffset[1] + std::size_t(pixels.bytesPerRow[1]) * ((h + 1) / 2);
  if (pixels.bytesPerRow[0] < w * int(sizeof(Sample)) || pixels.bytesPerRow[1] < ((w + 1) / 2) * 2 * int(sizeof(Sample)) ||
      lumaEnd > pixels.bytes.size() || chromaEnd > pixels.bytes.size())
    return {};
  const Matrix m = matrixOf(pixels);
  const double kg = 1 - m.kr - m.kb;
  const double rv = 2 * (1 - m.kr), bu = 2 * (1 - m.kb);
  const double gu = -bu * m.kb / kg, gv = -rv * m.kr / kg;
  QImage out(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    const auto* luma = reinterpret_cast<const Sample*>(pixels.bytes.data() + pixels.planeOffset[0] +
                                                       std::size_t(pixels.bytesPerRow[0]) * y);
    const auto* chroma = reinterpret_cast<const Sample*>(pixels.bytes.data() + pixels.planeOffset[1] +
                                                         std::size_t(pixels.bytesPerRow[1]) * (y / 2));
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const double Y = ((luma[x] >> shift) - 16) / 219.0;
      const double U = ((chroma[(x / 2) * 2] >> shift) - 128) / 224.0;
      const double V = ((chroma[(x / 2) * 2 + 1] >> shift) - 128) / 224.0;
      auto byte = [](double v) { return std::clamp(int(v * 255 + 0.5), 0, 255); };
      line[x] = qRgb(byte(Y + rv * V), byte(Y + gu * U + gv * V), byte(Y + bu * U));
    }
  }
  return out;
}

}  // namespace

QImage frameImage(const PixelBuffer& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0) return {};
  switch (pixels.format) {
    case PixelBuffer::Format::bgra: {
      const int stride = pixels.bytesPerRow[0];
      if (stride < pixels.width * 4 ||
          pixels.planeOffset[0] + std::size_t(stride) * pixels.height > pixels.bytes.size())
        return {};
      // Little-endian BGRA bytes are RGB32's words; copy, so the image owns its pixels.
      return QImage(pixels.bytes.data() + pixels.planeOffset[0], pixels.width, pixels.height, stride,
                    QImage::Format_RGB32)
          .copy();
    }
    case PixelBuffer::Format::nv12: return biPlanar<std::uint8_t>(pixels, 0);
    case PixelBuffer::Format::p010: return biPlanar<std::uint16_t>(pixels, 8);
  }
  return {};
}

VideoView::VideoView(QWidget* parent) : QWidget(parent), mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->view = this;
  setObjectName("video");
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is drawn: picture and black bars
}

VideoView::~VideoView() {
  std::lock_guard hold(mailbox_->lock);
  mailbox_->view = nullptr;
}

QueuedVideoRenderer::FrameSink VideoView::sink() const {
  return [mailbox = mailbox_](const VideoFrame& frame) {
    std::lock_guard hold(mailbox->lock);
    mailbox->frame = frame;
    if (!mailbox->view || mailbox->renderAsked) return;
    mailbox->renderAsked = true;
    // Posted under the lock, so the view cannot go between the check and the post.
    QMetaObject::invokeMethod(mailbox->view.data(), [view = mailbox->view] { if (view) view->takeFrame(); },
                              Qt::QueuedConnection);
  };
}

void VideoView::takeFrame() {
  std::optional<VideoFrame> frame;
  {
    std::lock_guard hold(mailbox_->lock);
    frame.swap(mailbox_->frame);
    mailbox_->renderAsked = false;
  }
  if (!frame || !frame->pixels) return;
  QImage image = frameImage(*frame->pixels);
  if (image.isNull()) return;
  picture_ = std::move(image);
  ++rendered_;
  update();
}

void VideoView::setFilled(bool filled) {
  if (filled_ == filled) return;
  filled_ = filled;
  update();
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (picture_.isNull() || width() <= 0 || height() <= 0) return;
  const QSizeF view = size();
  QSizeF shown = QSizeF(picture_.size()).scaled(view, filled_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  const QRectF target((view.width() - shown.width()) / 2, (view.height() - shown.height()) / 2, shown.width(),
                      shown.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, picture_);
}

}  // namespace tamsel::player::chrome
