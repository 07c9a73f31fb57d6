#include "player/brand/brand.h"

#include <QApplication>
#include <QPalette>
#include <QScrollBar>
#include <QToolTip>

namespace tamsel::player::brand {

QColor ink() { return QColor(12, 11, 9); }
QColor inkRaised() { return QColor(26, 24, 20); }
QColor inkLine() { return QColor::fromRgbF(1.0f, 0.96f, 0.88f, 0.1f); }
QColor honey() { return QColor(238, 178, 74); }
QColor honeyDeep() { return QColor(217, 154, 53); }
QColor text() { return QColor(245, 241, 233); }
QColor mist() { return QColor(169, 184, 196); }
QColor textSecondary() { return mist(); }
QColor textTertiary() { return withOpacity(mist(), 0.72); }

QColor withOpacity(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

void quietScrollBar(QScrollBar& bar) {
  bar.setStyleSheet("QScrollBar:vertical { background: transparent; width: 6px; margin: 2px 0 2px 0; }"
                    "QScrollBar::handle:vertical { background: " + withOpacity(text(), 0.3).name(QColor::HexArgb) +
                    "; border-radius: 3px; min-height: 24px; }"
                    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

QPalette palette(QPalette palette) {
  // The whole palette, not the ground alone: under the desktop's (often light) palette a page's
  // plain labels were near-black on ink and its fields and buttons white boxes.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, ink());
    palette.setColor(group, QPalette::WindowText, text());
    palette.setColor(group, QPalette::Base, inkRaised());
    palette.setColor(group, QPalette::AlternateBase, ink());
    palette.setColor(group, QPalette::Text, text());
    palette.setColor(group, QPalette::PlaceholderText, textTertiary());
    palette.setColor(group, QPalette::Button, inkRaised());
    palette.setColor(group, QPalette::ButtonText, text());
    palette.setColor(group, QPalette::Light, withOpacity(text(), 0.25));
    palette.setColor(group, QPalette::Midlight, withOpacity(text(), 0.15));
    palette.setColor(group, QPalette::Mid, inkRaised());
    palette.setColor(group, QPalette::Dark, ink());
    palette.setColor(group, QPalette::Shadow, Qt::black);
    palette.setColor(group, QPalette::Highlight, honey());
    palette.setColor(group, QPalette::HighlightedText, ink());
    palette.setColor(group, QPalette::ToolTipBase, inkRaised());
    palette.setColor(group, QPalette::ToolTipText, text());
    palette.setColor(group, QPalette::Link, honey());
  }
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, textTertiary());
  palette.setColor(QPalette::Disabled, QPalette::Window, ink());
  palette.setColor(QPalette::Disabled, QPalette::Base, ink());
  palette.setColor(QPalette::Disabled, QPalette::Button, inkRaised());
  return palette;
}

void brandPage(QWidget& page) {
  page.setPalette(palette(page.palette()));
  page.setAutoFillBackground(true);
}

void brandApplication() {
  // A popup is a window of its own and takes the application's colours, not its opener's: the Sort
  // and Show lists, the context and playback menus, tooltips and the sheets' dialogs drew in the
  // desktop's light palette over the dark pages.
  const QPalette dark = palette(QApplication::palette());
  QApplication::setPalette(dark);
  // Tooltips keep a palette of their own (on a desktop, its theme's): given the brand's as well.
  QApplication::setPalette(dark, "QTipLabel");
  QToolTip::setPalette(dark);
}

}  // namespace tamsel::player::brand
