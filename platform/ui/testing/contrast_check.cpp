#include "platform/ui/testing/contrast_check.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTextEdit>
#include <QToolButton>

#include "platform/ui/drawn_parts.h"
#include "platform/ui/testing/layout_check.h"

namespace tamsel::platform::ui::testing {

namespace {

double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(QRgb colour) {
  return 0.2126 * linear(qRed(colour)) + 0.7152 * linear(qGreen(colour)) + 0.0722 * linear(qBlue(colour));
}

double ratio(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

std::string hex(QRgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", qRed(colour), qGreen(colour), qBlue(colour));
  return text;
}

// Rounded down, so that a ratio short of its bound never prints as the bound.
std::string figure(double value) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", std::floor(value * 100) / 100);
  return text;
}

// The most frequent colour of `area` of the image.
QRgb background(const QImage& image, const QRect& area) {
  std::unordered_map<QRgb, int> counts;
  QRgb best = 0;
  int bestCount = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x) {
      const int count = ++counts[line[x] | 0xFF000000u];
      if (count > bestCount) {
        bestCount = count;
        best = line[x] | 0xFF000000u;
      }
    }
  }
  return best;
}

struct Farthest {
  QRgb colour = 0;
  double contrast = 1.0;
};

// The pixel of `area` of the image farthest in contrast from `ground`, leaving out `except`.
Farthest farthest(const QImage& image, const QRect& area, QRgb ground, const QRect& except = {}) {
  const double groundLuminance = luminance(ground);
  Farthest found{ground, 1.0};
  for (int y = area.top(); y <= area.bottom(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = area.left(); x <= area.right(); ++x) {
      if (except.contains(x, y)) continue;
      const double contrast = ratio(luminance(line[x]), groundLuminance);
      if (contrast > found.contrast) found = {line[x] | 0xFF000000u, contrast};
    }
  }
  return found;
}

// Whether `widget` or an ancestor below root is faded out of sight by an opacity effect (a note
// between its showings): nothing of it shows to measure.
bool fadedOut(const QWidget& widget, const QWidget& root) {
  for (const QWidget* at = &widget; at != nullptr; at = at == &root ? nullptr : at->parentWidget())
    if (auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(at->graphicsEffect());
        effect != nullptr && effect->isEnabled() && effect->opacity() < 0.05)
      return true;
  return false;
}

// Whether a shown sibling stacked above `widget` or one of its ancestors (below root) lies over it.
bool covered(const QWidget& widget, const QWidget& root) {
  for (const QWidget* inside = &widget; inside != &root; inside = inside->parentWidget()) {
    const QWidget* parent = inside->parentWidget();
    const QObjectList& siblings = parent->children();  // bottom to top
    bool above = false;
    for (const QObject* object : siblings) {
      if (object == inside) {
        above = true;
        continue;
      }
      auto* sibling = qobject_cast<const QWidget*>(object);
      if (!above || sibling == nullptr || sibling->isWindow() || sibling->isHidden()) continue;
      if (sibling->testAttribute(Qt::WA_TransparentForMouseEvents) && !sibling->autoFillBackground()) continue;
      const QRect common = sibling->geometry().intersected(inside->geometry());
      if (common.width() > 1 && common.height() > 1) return true;
    }
  }
  return false;
}

// `local` (in the widget's coordinates) as it shows in root's image: clipped by every ancestor up to
// root and the image; empty when nothing of it shows.
QRect shown(const QWidget& widget, const QWidget& root, const QRect& local, const QImage& image) {
  QRect area = local.intersected(widget.rect());
  const QWidget* at = &widget;
  while (at != &root) {
    area.translate(at->pos());
    at = at->parentWidget();
    area = area.intersected(at->rect());
  }
  return area.intersected(image.rect());
}

bool large(const QFont& font) {
  const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
  return pixels >= 24.0 || (pixels >= 18.66 && font.weight() >= QFont::Bold);
}

// Where a widget draws its text, in its own coordinates; nothing for widgets without one.
std::optional<QRect> textArea(const QWidget& widget) {
  if (const QVariant inset = widget.property(drawnTextProperty); inset.isValid()) {
    const QRect by = inset.toRect();  // left, top, right, bottom insets
    return widget.rect().adjusted(by.x(), by.y(), -by.width(), -by.height());
  }
  if (auto* label = qobject_cast<const QLabel*>(&widget)) {
    if (label->text().trimmed().isEmpty() || !label->pixmap().isNull() || label->text().contains("<img")) return {};
    return label->contentsRect();
  }
  if (auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
    // An empty field's placeholder is text a user reads too (a hint, or the value that stands).
    const bool placeholder = edit->text().isEmpty() && !edit->placeholderText().trimmed().isEmpty();
    if ((edit->text().isEmpty() && !placeholder) || edit->echoMode() != QLineEdit::Normal) return {};
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    // The cursor of a focused empty field stands at the start, in the text's colour: left out.
    if (placeholder && edit->hasFocus()) contents.setLeft(contents.left() + 4);
    return contents;
  }
  if (auto* box = qobject_cast<const QComboBox*>(&widget)) {
    if (box->currentText().isEmpty() || box->isEditable()) return {};
    QStyleOptionComboBox option;
    option.initFrom(box);
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
  }
  auto* button = qobject_cast<const QAbstractButton*>(&widget);
  if (button == nullptr || button->text().trimmed().isEmpty()) return {};
  if (auto* tool = qobject_cast<const QToolButton*>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
    return {};
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  if (qobject_cast<const QCheckBox*>(button) != nullptr)
    return button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
  if (qobject_cast<const QRadioButton*>(button) != nullptr)
    return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
  if (auto* push = qobject_cast<const QPushButton*>(button)) {
    if (push->isFlat()) option.features |= QStyleOptionButton::Flat;
    return push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
  }
  return button->rect();
}

// A check box's or radio button's indicator, in its own coordinates.
std::optional<QRect> indicator(const QWidget& widget) {
  const bool check = qobject_cast<const QCheckBox*>(&widget) != nullptr;
  if (!check && qobject_cast<const QRadioButton*>(&widget) == nullptr) return {};
  QStyleOptionButton option;
  option.initFrom(&widget);
  return widget.style()->subElementRect(check ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator,
                                        &option, &widget);
}

// A push button whose frame the style draws (not flat, no style sheet of its own): its frame is the
// edge that tells it apart.
bool styledButton(const QWidget& widget) {
  auto* push = qobject_cast<const QPushButton*>(&widget);
  return push != nullptr && !push->isFlat() && push->styleSheet().isEmpty() && !push->text().isEmpty();
}

// A text field drawn with a frame of its own.
bool framedField(const QWidget& widget) {
  if (auto* edit = qobject_cast<const QLineEdit*>(&widget)) return edit->hasFrame();
  if (qobject_cast<const QTextEdit*>(&widget) != nullptr || qobject_cast<const QPlainTextEdit*>(&widget) != nullptr)
    return static_cast<const QFrame&>(widget).frameShape() != QFrame::NoFrame;
  return false;
}

struct Measurer {
  QWidget& root;
  const QImage& image;
  std::vector<std::string> faults;

  void text(QWidget& widget) {
    const std::optional<QRect> local = textArea(widget);
    if (!local) return;
    // Only a text that shows whole: a line half scrolled out of its list may show no ink at all.
    const QRect area = shown(widget, root, *local, image);
    if (area.width() < 2 || area.height() < 2 || area.size() != local->intersected(widget.rect()).size()) return;
    const QRgb ground = background(image, area);
    const Farthest ink = farthest(image, area, ground);
    const double wanted = large(widget.font()) ? largeTextContrast : textContrast;
    if (ink.contrast + 1e-9 < wanted)
      faults.push_back(describe(widget) + ": its text is " + hex(ink.colour) + " on " + hex(ground) + ", " +
                       figure(ink.contrast) + ":1 (text wants " + figure(wanted) + ":1)");
  }

  void edge(QWidget& widget) {
    if (const std::optional<QRect> local = indicator(widget)) {
      const QRect mark = shown(widget, root, *local, image);
      const QRect whole = shown(widget, root, widget.rect(), image);
      if (mark.width() < 2 || mark.height() < 2) return;
      const QRgb ground = background(image, whole);
      const Farthest drawn = farthest(image, mark, ground);
      if (drawn.contrast + 1e-9 < controlContrast)
        faults.push_back(describe(widget) + ": its indicator is " + hex(drawn.colour) + " on " + hex(ground) + ", " +
                         figure(drawn.contrast) + ":1 (a control's edge wants " + figure(controlContrast) + ":1)");
      return;
    }
    if (widget.property(drawnGraphicProperty).toBool()) {
      const QRect whole = shown(widget, root, widget.rect(), image);
      if (whole.size() != widget.size() || whole.width() < 2 || whole.height() < 2) return;
      const QRgb ground = background(image, whole);
      const Farthest drawn = farthest(image, whole, ground);
      if (drawn.contrast + 1e-9 < controlContrast)
        faults.push_back(describe(widget) + ": its graphic is " + hex(drawn.colour) + " on " + hex(ground) + ", " +
                         figure(drawn.contrast) + ":1 (a graphic wants " + figure(controlContrast) + ":1)");
      return;
    }
    if (!framedField(widget) && !styledButton(widget) && !widget.property(drawnEdgeProperty).toBool()) return;
    constexpr int band = 2;
    // Only a field that shows whole: a clipped one's edge is not in the image.
    const QRect field = shown(widget, root, widget.rect(), image);
    if (field.size() != widget.size() || field.width() <= 2 * band || field.height() <= 2 * band) return;
    // What the field sits on: the band outside it, as far as the image holds it.
    const QRect outside = field.adjusted(-band, -band, band, band).intersected(image.rect());
    std::unordered_map<QRgb, int> counts;
    QRgb ground = 0;
    int most = 0;
    for (int y = outside.top(); y <= outside.bottom(); ++y)
      for (int x = outside.left(); x <= outside.right(); ++x) {
        if (field.contains(x, y)) continue;
        const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
        if (const int count = ++counts[pixel]; count > most) {
          most = count;
          ground = pixel;
        }
      }
    if (most == 0) return;
    const Farthest drawn = farthest(image, field, ground, field.adjusted(band, band, -band, -band));
    if (drawn.contrast + 1e-9 < controlContrast)
      faults.push_back(describe(widget) + ": its frame is " + hex(drawn.colour) + " on " + hex(ground) + ", " +
                       figure(drawn.contrast) + ":1 (a control's edge wants " + figure(controlContrast) + ":1)");
  }

  void tree(QWidget& widget) {
    for (QObject* object : widget.children()) {
      auto* child = qobject_cast<QWidget*>(object);
      if (child == nullptr || child->isWindow() || child->isHidden() || child->size().isEmpty()) continue;
      if (child->isEnabled() && !covered(*child, root) && !fadedOut(*child, root)) {
        text(*child);
        edge(*child);
      } else if (child->property(drawnTextInformsProperty).toBool() && !covered(*child, root)) {
        text(*child);  // disabled, yet its drawn text tells the user something
      }
      tree(*child);
    }
  }
};

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) { return ratio(luminance(a.rgb()), luminance(b.rgb())); }

std::vector<std::string> contrastFaults(QWidget& root, const QImage& drawn) {
  const QImage image = drawn.convertToFormat(QImage::Format_ARGB32);
  Measurer measurer{root, image, {}};
  if (root.isEnabled()) {
    measurer.text(root);
    measurer.edge(root);
  }
  measurer.tree(root);
  return std::move(measurer.faults);
}

}  // namespace tamsel::platform::ui::testing
