#include "app/views/kit/window_palette.h"

#include <QApplication>

#include "app/views/kit/palette.h"

namespace tamsel::app::views {
namespace {

// The ink at `opacity` laid on `ground`: palette roles take opaque colours.
QColor inkOn(const QColor& ground, platform::ui::Appearance appearance, double opacity) {
  const QColor ink = Ov::inkSolid().resolve(appearance);
  const auto mix = [&](float a, float b) { return static_cast<float>(a * opacity + b * (1 - opacity)); };
  return QColor::fromRgbF(mix(ink.redF(), ground.redF()), mix(ink.greenF(), ground.greenF()), mix(ink.blueF(), ground.blueF()));
}

}  // namespace

QPalette windowPalette(platform::ui::Appearance appearance) {
  const QColor paper = Ov::paper().resolve(appearance);
  const QColor sheet = Ov::sheet().resolve(appearance);
  const QColor ink = Ov::inkSolid().resolve(appearance);
  QPalette palette;
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor text = disabled ? inkOn(paper, appearance, 0.35) : ink;
    palette.setColor(group, QPalette::Window, paper);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Base, sheet);
    palette.setColor(group, QPalette::AlternateBase, paper);
    palette.setColor(group, QPalette::Text, text);
    palette.setColor(group, QPalette::Button, sheet);
    palette.setColor(group, QPalette::ButtonText, text);
    palette.setColor(group, QPalette::ToolTipBase, sheet);
    palette.setColor(group, QPalette::ToolTipText, ink);
    // A placeholder is read (a hint, or the value that stands while the field is empty): text's 4.5:1.
    palette.setColor(group, QPalette::PlaceholderText, inkOn(sheet, appearance, 0.62));
    palette.setColor(group, QPalette::Highlight, Ov::accent().resolve(appearance));
    palette.setColor(group, QPalette::HighlightedText, Ov::onAccent().resolve(appearance));
    palette.setColor(group, QPalette::Link, Ov::accentInk().resolve(appearance));
    palette.setColor(group, QPalette::BrightText, Ov::red().resolve(appearance));
    // The bevels Qt's styles draw buttons and frames with.
    palette.setColor(group, QPalette::Light, inkOn(sheet, appearance, 0.04));
    palette.setColor(group, QPalette::Midlight, inkOn(sheet, appearance, 0.08));
    palette.setColor(group, QPalette::Mid, inkOn(paper, appearance, 0.25));
    palette.setColor(group, QPalette::Dark, inkOn(paper, appearance, 0.45));
    palette.setColor(group, QPalette::Shadow, inkOn(paper, appearance, 0.7));
  }
  return palette;
}

void applyWindowPalette(platform::ui::Appearance appearance) { QApplication::setPalette(windowPalette(appearance)); }

}  // namespace tamsel::app::views
