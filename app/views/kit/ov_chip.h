#pragma once
// OvChip: a small clickable chip of the overview's status rows: an optional icon and an optional
// text on a faint rounded fill that darkens under the pointer. 24 points high; its natural width is
// its content with 8 points of padding each side, or the fixed width given (then without padding).
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QPixmap>

namespace tamsel::app::views {

class OvChip : public QAbstractButton {
 public:
  struct Config {
    std::optional<QString> text;
    std::optional<QPixmap> icon;
    std::optional<int> width;
    std::function<void()> open;
  };
  explicit OvChip(Config config, QWidget* parent = nullptr);

  bool hovered() const { return hovered_; }
  // A quiet chip (a row dimmed beside a problem) has a fainter fill, its text in the secondary ink,
  // still 4.5:1, and its icon at half its opacity; under the pointer it shows whole.
  void setQuiet(bool quiet);
  bool quiet() const { return quiet_; }
  // The icon's opacity: 0.7 beside a text, 1 alone; half that while quiet.
  double iconOpacity() const { return (config_.text ? 0.7 : 1.0) * (drawnQuiet() ? 0.5 : 1.0); }
  // The text as drawn: one line, elided at its tail where the chip is too narrow.
  QString displayedText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {config_.width.value_or(2 * padding), height}; }

  static constexpr int height = 24;
  static constexpr int padding = 8;
  static constexpr int spacing = 6;
  static constexpr int fontSize = 14;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  int iconWidth() const;
  int gap() const { return config_.icon && config_.text ? spacing : 0; }
  bool drawnQuiet() const { return quiet_ && !hovered_; }

  Config config_;
  bool hovered_ = false;
  bool quiet_ = false;
};

}  // namespace tamsel::app::views
