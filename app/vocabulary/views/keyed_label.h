#pragma once
// KeyCap, a small keyboard key cap (10 pt medium text in the secondary colour, 4 points of padding
// either side, at least 16 × 15, a 3.5-point rounded fill at 6 % and a 0.5-point border at 18 % of
// the text colour), and keyedButton, a button whose label is a row of an optional symbol, the title
// and an optional KeyCap (the voice sample sheet's buttons, the settings footer's hints). Main thread.
#include <optional>
#include <string>

#include <QPushButton>
#include <QWidget>

namespace tamsel::app::vocabulary {

class KeyCap : public QWidget {
 public:
  explicit KeyCap(QString key, QWidget* parent = nullptr);
  const QString& key() const { return key_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString key_;
};

struct KeyedLabel {
  QString title;
  std::optional<std::string> systemImage;  // "stop.fill", "record.circle", drawn as its glyph
  std::optional<QString> key;
  // The glyph standing for a symbol name (empty for an unknown one).
  static QString glyph(const std::string& systemImage);
};

// A push button labelled by `label`, named `name`: Tab reaches it and Space presses it, a click takes
// no focus, and it is no dialog default, so Return and Escape go on to the sheet.
QPushButton* keyedButton(const KeyedLabel& label, const char* name, QWidget* parent);

}  // namespace tamsel::app::vocabulary
