#pragma once
// RoundedCard: content padded on a rounded control-coloured card with a faint outline, stretched to
// the width it is given (the troubleshooting page's cards). SettingsCard: the titled card the
// developer panes put their controls in: the title in the headline font over the content, 12 points
// apart, 16 points of padding. Main thread.
#include <string>

#include <QFrame>

class QLabel;
class QVBoxLayout;

namespace tamsel::app::settings_pages {

class RoundedCard : public QFrame {
 public:
  static constexpr int cornerRadius = 14;
  explicit RoundedCard(int padding, QWidget* parent = nullptr);
  // Where the card's content goes.
  QVBoxLayout& column() const { return *column_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* column_;
};

class SettingsCard : public RoundedCard {
 public:
  // The content becomes the card's child; none gives the title over an empty column.
  SettingsCard(const std::string& title, QWidget* content, QWidget* parent = nullptr);
  QLabel& title() const { return *title_; }
  QWidget* content() const { return content_; }

 private:
  QLabel* title_;
  QWidget* content_;
};

}  // namespace tamsel::app::settings_pages
