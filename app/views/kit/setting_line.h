#pragma once
// The settings rows' three primitives, which give every row the same grid of tile, text and control:
// - SettingIcon: a symbol at 13 points in Ov::ink(0.7), centred in a 26 × 26 tile with 7-point
//   corners filled with Ov::ink(0.07).
// - SettingLine: [tile] 11 [title (14 pt) over an optional detail (12 pt, Ov::secondary(), wrapping,
//   never cut)] ≥ 8 [accessory]; `dim` draws the title in the detail's ink, leaving tile and accessory.
// - SettingAnswer: a help answer, [question-mark tile when prominent] 11 [semibold title over an
//   inline-Markdown body in Ov::ink(0.85) with links in Ov::accentDeep] ≥ 8 [accessory], 3 points
//   above and below; prominent (16/15 points, 6 between lines, 4 of line spacing) where the settings
//   window says so (applyAnswerProminence), else 13/13, 3 and 2.
// Titles and details are QueryTexts, so the window's search words light up in them.
#include <optional>
#include <string>

#include <QWidget>

#include "app/views/kit/query_text.h"

class QLabel;

namespace tamsel::app::views {

class SettingIcon : public QWidget {
 public:
  static constexpr int side = 26;
  explicit SettingIcon(std::string systemName, QWidget* parent = nullptr);
  const std::string& systemName() const { return systemName_; }
  QSize sizeHint() const override { return {side, side}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string systemName_;
};

class SettingLine : public QWidget {
 public:
  static constexpr int spacing = 11;
  struct Content {
    std::optional<std::string> icon;
    std::string title;
    std::optional<std::string> detail = std::nullopt;
    bool dim = false;
  };
  // The accessory (a button, toggle or picker; none for a row without) becomes the row's child.
  explicit SettingLine(Content content, QWidget* accessory = nullptr, QWidget* parent = nullptr);

  QueryText& title() const { return *title_; }
  QueryText* detail() const { return detail_; }
  QWidget* textColumn() const { return column_; }
  QWidget* accessory() const { return accessory_; }

 private:
  QWidget* column_ = nullptr;
  QueryText* title_ = nullptr;
  QueryText* detail_ = nullptr;
  QWidget* accessory_ = nullptr;
};

class SettingAnswer : public QWidget {
 public:
  SettingAnswer(std::string title, std::string markdown, QWidget* accessory = nullptr, QWidget* parent = nullptr);
  void setProminent(bool prominent);
  bool prominent() const { return prominent_; }
  QueryText& title() const { return *title_; }
  QLabel& body() const { return *body_; }
  SettingIcon* tile() const { return tile_; }
  // The body's line spacing in points.
  double lineSpacing() const { return prominent_ ? 4 : 2; }

 private:
  void restyle();
  std::string markdown_;
  bool prominent_ = false;
  SettingIcon* tile_ = nullptr;
  QueryText* title_ = nullptr;
  QLabel* body_ = nullptr;
};

// Sets the prominence of every SettingAnswer in `root` (the settings window's help mode).
void applyAnswerProminence(QWidget& root, bool prominent);

}  // namespace tamsel::app::views
