#pragma once
// ChannelBar: one input's level (dB) as 30 segments of 2 dB from −60 to 0: lit when the level is
// above a segment's lower edge, else drawn at 13 %; red above −6, amber above −18, green below
// (by the segment's upper edge), so the top three are red and the next six amber.
#include <QColor>
#include <QWidget>

namespace tamsel::app::capture_views {

class ChannelBar : public QWidget {
 public:
  static constexpr int segments = 30;
  static constexpr double unlitOpacity = 0.13;
  enum class Band { ok, amber, danger };

  explicit ChannelBar(float db = -90, QWidget* parent = nullptr);
  void setDb(float db);
  float db() const { return db_; }

  static bool lit(int segment, float db) { return db > -60.0f + 2.0f * static_cast<float>(segment); }
  static Band band(int segment);
  static QColor colour(Band band);
  // How many segments `db` lights (they light from the bottom up).
  static int litCount(float db);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float db_;
};

}  // namespace tamsel::app::capture_views
