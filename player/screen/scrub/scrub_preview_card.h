#pragma once
// ScrubPreviewCard: the large card over the scrub bar's probed point: a 400 × 225 picture (the
// thumbnail filling it, cropped, or a plain ink plate without one), the time (with tenths and in honey
// in precision mode), the chapter name when there is one and the hint to switch precision mode. A pure
// view of its values.
#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QWidget>

class QLabel;

namespace tamsel::player::chrome {

// format(seconds), and in precision mode a point and the tenths digit, cut off (not rounded).
std::string previewCardTime(double seconds, bool precision, const std::function<std::string(double)>& format);

class ScrubPreviewCard : public QWidget {
 public:
  static constexpr int cardWidth = 424;
  struct Fields {
    double seconds = 0;
    std::optional<std::string> chapter{};
    std::optional<QImage> image{};
    bool precision = false;
    std::function<std::string(double)> format{};
  };
  explicit ScrubPreviewCard(QWidget* parent = nullptr);
  void set(Fields fields);
  const Fields& fields() const { return fields_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class Picture;
  Fields fields_;
  Picture* picture_;
  QLabel* time_;
  QLabel* chapter_;
  QLabel* hintIcon_;
  QLabel* hint_;
};

}  // namespace tamsel::player::chrome
