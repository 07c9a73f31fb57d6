#pragma once
// Chip: one capsule button of the player's audio, caption and subtitle choices: a name (at most two
// lines), an optional detail line, the captions symbol and the subtitle codes ("EN+FR"), a honey
// fill with a checkmark when selected and a honey outline for action chips, with its hover outline,
// pressed veil and keyboard focus ring (1 to 3 points outside the capsule, inside the widget's
// 3-point margin). The chip draws its own label so that its measure is exact; the name, codes and
// detail are shown verbatim, but for a name word wider than a narrow chip, which is elided with the
// whole name in the tooltip, which also explains a preset's symbol and codes and an option's help. Assistive technology reads `spokenLabel` and "Active"/"Not active".
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>

#include "player/chrome/chip_wrap.h"

namespace tamsel::player::chrome {

struct ChipContent {
  std::string name;
  std::optional<std::string> detail{};
  bool captionsIcon = false;
  std::vector<std::string> codes{};
  bool selected = false;
  bool custom = false;
  std::vector<std::string> captionLanguages{};
  std::optional<std::string> help{};  // what the chip does, where its name does not say it

  // The tooltip: the help, else for a preset what it plays and shows ("French audio, subtitles in
  // French and English"); empty for a chip whose name says it all.
  std::string explanation() const;

  // The spoken description: name, then ", same-language subtitles" or ", subtitles " and the
  // languages, then ", " and the detail.
  std::string spokenLabel() const;
  // The codes joined by "+"; empty when there are none.
  std::string codesText() const;
};

class Chip : public QAbstractButton {
 public:
  static constexpr int ringMargin = 3;

  Chip(ChipContent content, std::function<void()> action, QWidget* parent = nullptr);
  const ChipContent& content() const { return content_; }
  bool hovered() const { return hovered_; }

  // The chip's size (its margin included) at its ideal width, or proposed `width` (the name wraps).
  ChipSize measure(std::optional<double> width) const;
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& position) const override;

 private:
  struct Lines;
  Lines lines(std::optional<double> width) const;

  ChipContent content_;
  bool hovered_ = false;
};

}  // namespace tamsel::player::chrome
