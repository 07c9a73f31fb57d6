#pragma once
// InlineKeycap: the small outlined keycap that help texts draw inside running text: a symbol (or a
// short glyph) and the key's word on a cap `size` + 5 points high, 6 points of padding each side,
// outlined in Ov::ink(0.28) with no fill. The value is what sentences and lessons keep; render()
// draws it as an image for a KeySentence, InlineKeycapView shows one on its own.
#include <optional>
#include <string>

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include "common/dictation_key.h"
#include "platform/ui/dynamic_color.h"

class QPainter;

namespace tamsel::app::views {

struct InlineKeycap {
  std::string glyph;                       // drawn before the word (may be empty)
  std::optional<std::string> systemImage;  // a symbol drawn before the word instead of the glyph
  std::string word;                        // the key's name on the cap
  std::string name;                        // the spoken name
  double size = 13;                        // the cap's font size, points

  // A dictation key's cap: the key's label as the word, its name as the spoken name.
  static InlineKeycap forKey(common::DictationKey key, double size);

  static constexpr double padding = 6;
  static constexpr double spacing = 5;
  double height() const { return size + 5; }
  QSizeF idealSize() const;
  // Draws the cap in `rect` as it looks in `appearance`.
  void paint(QPainter& painter, const QRectF& rect, platform::ui::Appearance appearance) const;
  // The cap as an image at its ideal size; a null image when it cannot be drawn (no size).
  QImage render(platform::ui::Appearance appearance, double devicePixelRatio) const;
  bool operator==(const InlineKeycap&) const = default;
};

class InlineKeycapView : public QWidget {
 public:
  explicit InlineKeycapView(InlineKeycap keycap, QWidget* parent = nullptr);
  const InlineKeycap& keycap() const { return keycap_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  InlineKeycap keycap_;
};

}  // namespace tamsel::app::views
