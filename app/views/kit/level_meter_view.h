#pragma once
// LevelMeterView: a microphone level meter. It redraws once for every level event of its level
// while it is on screen (its listener exists only then, so a meter off screen costs nothing per
// event) and hands the reading to a drawing routine of the view that embeds it. Without a level, or
// with `shown` off, it draws the silent reading. Its accessible value is the loudness ("−23.5 LUFS").
// The level is plain values: a reading and a subscribe/unsubscribe pair; setLevel(model) takes them
// from any model with reading(), addListener and removeListener. The model outlives the view.
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include <QWidget>

class QPainter;

namespace tamsel::app::views {

// What a meter shows: the current and held loudness (LUFS), the held sample peak (dBFS; -inf for
// none) and the clip indication.
struct MeterReading {
  double loudness = -70;
  double holdLoudness = -70;
  double peakDb = -std::numeric_limits<double>::infinity();
  bool clipping = false;

  bool operator==(const MeterReading&) const = default;
};

// A model's reading with the same fields.
template <class Model>
concept MeterReadingLike = requires(const Model& r) {
  r.loudness;
  r.holdLoudness;
  r.peakDb;
  r.clipping;
};
template <MeterReadingLike Model>
constexpr MeterReading meterReading(const Model& r) {
  return {r.loudness, r.holdLoudness, r.peakDb, r.clipping};
}

class LevelMeterView : public QWidget {
 public:
  using Reading = MeterReading;
  static constexpr Reading silent{};
  using Draw = std::function<void(QPainter&, const Reading&, const QRectF& bounds)>;
  // A level: `model` names it (the same model keeps its listener), `reading` reads it, `subscribe`
  // registers a listener and returns its token, `unsubscribe` removes it.
  struct Level {
    const void* model = nullptr;
    std::function<Reading()> reading;
    std::function<std::uint64_t(std::function<void()>)> subscribe;
    std::function<void(std::uint64_t)> unsubscribe;
  };

  explicit LevelMeterView(QWidget* parent = nullptr);
  ~LevelMeterView() override;

  // Set in this order on every update of the embedding view, as the wrapper does.
  void setDraw(Draw draw);
  void setLabel(const std::string& label);
  void setShown(bool shown);
  void setLevel(Level level);
  template <class Model>
  void setLevel(Model* model) {
    if (model == nullptr) return setLevel(Level{});
    setLevel(Level{model, [model] { return meterReading(model->reading()); },
                    [model](std::function<void()> listener) { return model->addListener(std::move(listener)); },
                    [model](std::uint64_t token) { model->removeListener(token); }});
  }

  const void* level() const { return level_.model; }
  bool shown() const { return shown_; }
  // What the meter shows now.
  Reading reading() const;
  std::string accessibilityValue() const;
  // Paints so far (a test reads it: one per level event while on screen).
  int paints() const { return paints_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Registers the listener while on screen with a model, removes it otherwise.
  void syncListener();

  Level level_;
  // The level listened to now (its unsubscribe is kept with it) and the listener's token.
  Level listening_;
  std::uint64_t listener_ = 0;
  bool shown_ = true;
  Draw draw_;
  int paints_ = 0;
};

}  // namespace tamsel::app::views
