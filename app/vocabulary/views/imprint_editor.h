#pragma once
// ImprintEditor: the waveform editor of one take inside the word edit sheet. It draws the take with
// its voiced part darker, the selection as a tinted band between two handles, the playback line
// while this take plays on the shared clip player, and under it the words the engine heard, each
// with an open bracket under its span. Dragging a handle moves the selection live (told through
// `selectionChanged`); releasing it reports the selection once (`committed`); every gesture ends by
// playing the selection. The owner rebuilds the editor when its inputs change. Main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/vocabulary/voice/clip_player.h"
#include "app/vocabulary/voice/heard_word.h"
#include "app/vocabulary/voice/waveform_envelope.h"

namespace tamsel::app::vocabulary {

class ImprintEditor : public QWidget {
 public:
  struct Inputs {
    SampleBuffer samples;                 // the whole take, 16 kHz mono
    SampleRange selection;                // written while a handle is dragged
    std::optional<SampleRange> voice;     // where voice was detected
    std::vector<HeardWord> heard;
    std::filesystem::path url;            // the take's file
    bool highlighted = false;             // a new take: an accent border
    std::function<void(SampleRange)> committed;         // at a handle's release
    std::function<void(SampleRange)> selectionChanged;  // at every change (the binding's other side)
    std::int64_t minGap = 1600;           // the shortest selection a drag leaves
  };
  // What a gesture moves.
  enum class Grip { start = 0, end = 1, nothing = -1 };

  static constexpr double boxHeight = 96;
  static constexpr double rowSpacing = 4;
  static constexpr double stripHeight = 26;
  static constexpr double grabDistance = 10;
  static constexpr double minMarkerWidth = 12;
  static QColor blue() { return QColor(31, 111, 209); }

  ImprintEditor(Inputs inputs, std::shared_ptr<ClipPlayer> player, QWidget* parent = nullptr);
  ~ImprintEditor() override;

  QSize sizeHint() const override { return {400, static_cast<int>(boxHeight + rowSpacing + stripHeight)}; }
  const SampleRange& selection() const { return inputs_.selection; }
  std::optional<Grip> dragging() const { return dragging_; }

  // Geometry in the box's coordinates, for this width.
  double xOf(std::int64_t index) const;
  double startX() const { return xOf(inputs_.selection.lower); }
  double endX() const { return xOf(inputs_.selection.upper); }
  // The marker under the heard word at `index` in the strip's coordinates (x, width).
  std::pair<double, double> marker(std::size_t index) const;
  // The playback line's x, while this take is the one playing.
  std::optional<double> playbackX() const;

  // The drag gesture, as the mouse drives it: every change carries the gesture's start and where it is now.
  void gestureChanged(double startX, double currentX);
  void gestureEnded();

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  double widthW() const;
  std::int64_t total() const;
  std::int64_t count() const { return inputs_.samples ? static_cast<std::int64_t>(inputs_.samples->size()) : 0; }
  void setSelection(SampleRange selection);
  void paintWaveform(class QPainter& painter, double width, double height) const;
  void paintHandle(class QPainter& painter, double x) const;
  void paintHeard(class QPainter& painter) const;
  void play();

  Inputs inputs_;
  std::shared_ptr<ClipPlayer> player_;
  std::uint64_t listener_ = 0;
  std::optional<Grip> dragging_;
  std::optional<double> pressX_;  // the current gesture's start
};

}  // namespace tamsel::app::vocabulary
