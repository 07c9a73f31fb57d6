#pragma once
// ScrubFineRuler: the precise-seek ruler over the scrub bar. It spans 60 seconds across its width,
// centred on the probed time, with a tick per whole second inside the title (long every 10 s, medium
// every 5), a time label over every long tick and a honey mark at the centre; both ends fade out.
// A pure view of its three values; the tick geometry is a plain function, tested without a widget.
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

namespace tamsel::player::chrome {

struct RulerTick {
  double second;  // a whole second
  double x;
  double length;  // up from the bottom edge: 26 major, 18 at other fives, 10 else
  bool major;     // a multiple of 10, labelled
  bool operator==(const RulerTick&) const = default;
};

inline constexpr double fineRulerSpan = 60;  // seconds across the ruler's width
// The x of second `seconds` on a ruler `width` wide centred on `center`.
double fineRulerX(double seconds, double center, double width);
// The time under `x`: one ruler width is a minute, whatever the title's length.
double fineRulerSeconds(double x, double center, double width);
// Every whole second from ⌊center − 30⌋ to ⌈center + 30⌉ that lies in 0 … duration; none for a
// centre that is not finite or a duration that is not a number.
std::vector<RulerTick> fineRulerTicks(double center, double duration, double width);

class ScrubFineRuler : public QWidget {
 public:
  static constexpr int rulerHeight = 64;
  using Format = std::function<std::string(double)>;
  explicit ScrubFineRuler(QWidget* parent = nullptr);
  void set(double center, double duration, Format format);
  double center() const { return center_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double center_ = 0, duration_ = 0;
  Format format_;
};

}  // namespace tamsel::player::chrome
