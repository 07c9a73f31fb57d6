#include "player/chrome/video_view.h"

#include <mutex>
#include <optional>

#include <QMetaObject>
#include <QPainter>
#include <QPointer>

extern "C" {
#include <libswscale/swscale.h>
}

namespace tamsel::player::chrome {

struct VideoView::Mailbox {
  std::mutex lock;
  QPointer<VideoView> view;  // cleared under the lock before the view goes
  std::optional<VideoFrame> frame;
  bool renderAsked = false;  // one queued render per burst of pictures
};

namespace {

struct ScalerFree {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};

int colourspaceOf(const PixelBuffer& pixels) {
  const std::string& name = pixels.yCbCrMatrix.value_or("");
  if (name.find("601") != std::string::npos || name == "smpte170m" || name == "bt470bg") return SWS_CS_ITU601;
  if (name.find("2020") != std::string::npos) return SWS_CS_BT2020;
  return SWS_CS_ITU709;  // also when the file names none
}

// Video range 4:2:0, luma then interleaved chroma, to full-range RGB32 through the frame's matrix.
QImage biPlanar(const PixelBuffer& pixels, AVPixelFormat source, int sampleBytes) {
  const int w = pixels.width, h = pixels.height;
  const std::size_t lumaEnd = pixels.planeOffset[0] + std::size_t(pixels.bytesPerRow[0]) * h;
  const std::size_t chromaEnd = pixels.planeOffset[1] + std::size_t(pixels.bytesPerRow[1]) * ((h + 1) / 2);
  if (pixels.bytesPerRow[0] < w * sampleBytes || pixels.bytesPerRow[1] < ((w + 1) / 2) * 2 * sampleBytes ||
      lumaEnd > pixels.bytes.size() || chromaEnd > pixels.bytes.size())
    return {};
  // One converter per thread (the view's is the main thread), kept while the pictures keep their shape.
  thread_local std::unique_ptr<SwsContext, ScalerFree> scaler;
  scaler.reset(sws_getCachedContext(scaler.release(), w, h, source, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                    nullptr, nullptr));
  if (!scaler) return {};
  const int* matrix = sws_getCoefficients(colourspaceOf(pixels));
  sws_setColorspaceDetails(scaler.get(), matrix, 0, matrix, 1, 0, 1 << 16, 1 << 16);
  QImage out(w, h, QImage::Format_RGB32);  // BGRA bytes with opaque alpha are RGB32's words
  const std::uint8_t* planes[4] = {pixels.bytes.data() + pixels.planeOffset[0],
                                   pixels.bytes.data() + pixels.planeOffset[1], nullptr, nullptr};
  const int strides[4] = {pixels.bytesPerRow[0], pixels.bytesPerRow[1], 0, 0};
  std::uint8_t* target[4] = {out.bits(), nullptr, nullptr, nullptr};
  const int targetStrides[4] = {int(out.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler.get(), planes, strides, 0, h, target, targetStrides) != h) return {};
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
    case PixelBuffer::Format::nv12: return biPlanar(pixels, AV_PIX_FMT_NV12, 1);
    case PixelBuffer::Format::p010: return biPlanar(pixels, AV_PIX_FMT_P010LE, 2);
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
