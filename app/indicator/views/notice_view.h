#pragma once
// NoticeView: a notice's content: its text (12-point medium, wrapped at 280 points) over a row of
// buttons, the first tinted with the deep accent, on a rounded card (radius 9) padded 10 × 7.
// renderNoticePreview writes one, padded 12 over the window colour, to a PNG (never shown).
// Main thread.
#include <string>
#include <vector>

#include <QWidget>

#include "app/indicator/indicator_controllers.h"

namespace tamsel::app::indicator {

class NoticeView final : public QWidget {
 public:
  // `rounded`: the material's 9-point corners, clear around them; square and opaque where no
  // compositor shows a window's clear pixels (they would be black).
  NoticeView(const std::string& text, const std::vector<NoticeAction>& actions, QWidget* parent = nullptr,
             bool rounded = true);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool rounded_;
};

// Nothing is written when the image cannot be made; a write failure is ignored.
void renderNoticePreview(const std::string& text, const std::vector<std::string>& buttons, const std::string& path);

}  // namespace tamsel::app::indicator
