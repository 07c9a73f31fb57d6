#pragma once
// What the screen tells about captions: the status notice's content (a caption note with its
// offered action first, then the model download's progress, a download stalled in the other
// application, then a plain note), the drawn captions glyph of the transport's caption button, and the
// caption status pill of the player stills.
#include <optional>
#include <string>

#include <QWidget>

namespace tamsel::player::screen {

struct CaptionNotice {
  std::string text;
  std::optional<std::string> actionTitle;  // set only for an offer: its action accepts the offer
  bool operator==(const CaptionNotice&) const = default;
};
std::optional<CaptionNotice> captionStatusNotice(const std::optional<std::string>& note,
                                                 const std::optional<std::string>& offerTitle,
                                                 std::optional<double> downloadFraction, bool stalledInOtherApp);

// The captions symbol, 28 × 24 points: a rounded frame with two text lines, filled with the lines
// cut out when on, outlined when off, in the widget's foreground colour.
class CaptionsGlyph : public QWidget {
 public:
  explicit CaptionsGlyph(bool on, QWidget* parent = nullptr);
  void setOn(bool on);
  bool on() const { return on_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_;
};

// A dark capsule with the brand motion mark and a short status text. With `stillAt` the mark is
// frozen that many seconds into its animation, so a still draws the same frame every time.
class CaptionStatusPill : public QWidget {
 public:
  CaptionStatusPill(const std::string& text, std::optional<double> stillAt, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::player::screen
