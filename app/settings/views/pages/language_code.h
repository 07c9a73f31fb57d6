#pragma once
// LanguageCode: the short code badge of a language suggestion: the code in upper case, 10.5-point bold
// with 0.5 points of tracking, at least 30 wide and 22 high with 6 points of padding across, on a
// 6-point rounded rectangle: amber at 18 % with deep-accent text when primary, grey at 16 % with
// secondary text otherwise.
#include <string>

#include <QWidget>

namespace tamsel::app::settings_pages {

class LanguageCode : public QWidget {
 public:
  LanguageCode(std::string code, bool primary, QWidget* parent = nullptr);
  const QString& shownCode() const { return shown_; }
  bool primary() const { return primary_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString shown_;
  bool primary_;
};

}  // namespace tamsel::app::settings_pages
