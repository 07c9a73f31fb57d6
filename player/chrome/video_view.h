#pragma once
// VideoView: the widget that paints the engine's pictures. The engine's frame sink (any thread)
// leaves the newest due picture in a mailbox and asks for one queued render; on the main thread the
// view turns it into an image once (BGRA as it is, 4:2:0 through the frame's matrix) and keeps it,
// so the repaints that overlays above it cause only draw the kept image again. Fitted, the picture
// keeps its aspect inside the view with black bars; filled, it covers the view and is cropped.
#include <cstdint>
#include <memory>

#include <QImage>
#include <QWidget>

#include "player/playback/queued_video_renderer.h"

namespace tamsel::player::chrome {

// A picture as an image (RGB32); a null image for a buffer it cannot read (a short plane, zero size).
QImage frameImage(const PixelBuffer& pixels);

class VideoView : public QWidget {
 public:
  explicit VideoView(QWidget* parent = nullptr);
  ~VideoView() override;

  // The engine's frame sink; safe to call from any thread, also after the view has gone.
  QueuedVideoRenderer::FrameSink sink() const;
  void setFilled(bool filled);
  bool filled() const { return filled_; }
  // How many pictures became images: one per new picture, however often the view repaints.
  std::uint64_t framesRendered() const { return rendered_; }
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Mailbox;
  void takeFrame();

  std::shared_ptr<Mailbox> mailbox_;
  QImage picture_;
  bool filled_ = false;
  std::uint64_t rendered_ = 0;
};

}  // namespace tamsel::player::chrome
