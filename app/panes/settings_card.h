#pragma once
// SettingsCard: the titled card the developer panes put their controls in: the title in the headline
// font over the content, 12 points apart, 16 points of padding, on a rounded control-coloured card
// with a faint outline. Stretches to the width it is given. Main thread.
#include <string>

#include <QFrame>

class QLabel;

namespace tamsel::app::panes {

class SettingsCard : public QFrame {
 public:
  static constexpr int cornerRadius = 14;
  // The content becomes the card's child; none gives the title over an empty column.
  SettingsCard(const std::string& title, QWidget* content, QWidget* parent = nullptr);
  QLabel& title() const { return *title_; }
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QWidget* content_;
};

}  // namespace tamsel::app::panes
