#include "player/chrome/chip.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QEnterEvent>
#include <QPainter>
#include <QTextLayout>

#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/brand/capsule.h"

namespace tamsel::player::chrome {
namespace {

using brand::BrandFont;
constexpr double padX = 10, padY = 5, gap = 4, checkWidth = 12;
constexpr int maxNameLines = 2, maxDetailLines = 2;

QString q(const std::string& text) { return QString::fromStdString(text); }

QFont nameFont() { return BrandFont::font(15, QFont::Medium, BrandFont::TextStyle::footnote); }
QFont codesFont() { return BrandFont::font(13, QFont::DemiBold, BrandFont::TextStyle::caption); }
QFont caption2Font(bool bold = false) {
  QFont font = QApplication::font();
  font.setPointSizeF(platform::ui::qtPoints(11));  // the caption-2 size
  if (bold) font.setWeight(QFont::Bold);
  return font;
}

// `text` wrapped into at most `maxLines` lines of `width` (unbounded: one line per paragraph).
QStringList wrapped(const QString& text, const QFont& font, std::optional<double> width, int maxLines) {
  const QFontMetricsF metrics(font);
  if (!width) return {text};
  QStringList lines;
  QTextLayout layout(text, font);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(std::max(1.0, *width));
    lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
    if (static_cast<int>(lines.size()) == maxLines) {
      const QString rest = text.mid(line.textStart());
      lines.back() = metrics.elidedText(rest, Qt::ElideRight, *width);
      break;
    }
  }
  layout.endLayout();
  return lines;
}

}  // namespace

std::string ChipContent::codesText() const {
  std::string joined;
  for (const auto& code : codes) joined += (joined.empty() ? "" : "+") + code;
  return joined;
}

std::string ChipContent::spokenLabel() const {
  std::string label = name;
  if (captionsIcon) {
    if (codes.empty()) {
      label += ", same-language subtitles";
    } else {
      std::string languages;
      for (const auto& language : captionLanguages) languages += (languages.empty() ? "" : ", ") + language;
      label += ", subtitles " + languages;
    }
  }
  if (detail) label += ", " + *detail;
  return label;
}

std::string ChipContent::explanation() const {
  if (help) return *help;
  if (!captionsIcon) return {};
  if (codes.empty() || captionLanguages.empty()) return name + " audio, subtitles in the same language";
  std::string languages;
  for (std::size_t i = 0; i < captionLanguages.size(); ++i)
    languages += (i == 0 ? "" : i + 1 == captionLanguages.size() ? " and " : ", ") + captionLanguages[i];
  return name + " audio, subtitles in " + languages;
}

// The label laid out: the row's pieces and the detail lines, all in chip coordinates past padding.
struct Chip::Lines {
  QStringList name, detail;
  double nameWidth = 0, rowWidth = 0, rowHeight = 0, width = 0, height = 0;
  double iconSide = 0;
  bool nameElided = false;
};

Chip::Lines Chip::lines(std::optional<double> width) const {
  Lines out;
  const QFontMetricsF nameMetrics(nameFont()), codesMetrics(codesFont()), small(caption2Font());
  double fixed = 0;  // everything on the row but the name
  int pieces = 1;
  if (content_.selected) fixed += checkWidth, ++pieces;
  out.iconSide = small.height();
  if (content_.captionsIcon) fixed += out.iconSide, ++pieces;
  const QString codes = q(content_.codesText());
  if (!codes.isEmpty()) fixed += codesMetrics.horizontalAdvance(codes), ++pieces;
  fixed += gap * (pieces - 1);

  const double ideal = nameMetrics.horizontalAdvance(q(content_.name));
  std::optional<double> inner = width ? std::optional(*width - 2 * ringMargin - 2 * padX) : std::nullopt;
  std::optional<double> nameRoom = inner ? std::optional(std::max(1.0, *inner - fixed)) : std::nullopt;
  if (nameRoom && ideal <= *nameRoom) nameRoom.reset();
  out.name = wrapped(q(content_.name), nameFont(), nameRoom, maxNameLines);
  // A word longer than the room is not broken by the wrap: it is elided, so nothing runs past the
  // capsule (the whole name is in the tooltip).
  if (nameRoom)
    for (auto& line : out.name)
      if (nameMetrics.horizontalAdvance(line) > *nameRoom) {
        line = nameMetrics.elidedText(line, Qt::ElideRight, *nameRoom);
        out.nameElided = true;
      }
  for (const auto& line : out.name) out.nameWidth = std::max(out.nameWidth, nameMetrics.horizontalAdvance(line));
  out.rowWidth = fixed + out.nameWidth;
  out.rowHeight = std::max({nameMetrics.lineSpacing() * out.name.size(), out.iconSide,
                            codes.isEmpty() ? 0.0 : codesMetrics.height()});
  double detailWidth = 0, detailHeight = 0;
  if (content_.detail) {
    const double ownWidth = small.horizontalAdvance(q(*content_.detail));
    out.detail = wrapped(q(*content_.detail), caption2Font(), inner && ownWidth > *inner ? inner : std::nullopt,
                         maxDetailLines);
    for (const auto& line : out.detail) detailWidth = std::max(detailWidth, small.horizontalAdvance(line));
    detailHeight = small.lineSpacing() * out.detail.size();
  }
  out.width = std::ceil(std::max(out.rowWidth, detailWidth)) + 2 * padX + 2 * ringMargin;
  if (width) out.width = std::min(out.width, std::max(*width, 0.0));
  out.height = std::ceil(out.rowHeight + detailHeight) + 2 * padY + 2 * ringMargin;
  return out;
}

Chip::Chip(ChipContent content, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), content_(std::move(content)) {
  setObjectName("chip");
  setText(q(content_.name));
  setAccessibleName(q(content_.spokenLabel()));
  setAccessibleDescription(content_.selected ? "Active" : "Not active");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setToolTip(q(content_.explanation()));
  if (action) QObject::connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

ChipSize Chip::measure(std::optional<double> width) const {
  const Lines laid = lines(width);
  return {laid.width, laid.height};
}

QSize Chip::sizeHint() const {
  const ChipSize size = measure(std::nullopt);
  return {static_cast<int>(size.width), static_cast<int>(size.height)};
}

int Chip::heightForWidth(int width) const { return static_cast<int>(measure(width).height); }

void Chip::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  const bool elided = lines(width()).nameElided;
  const std::string explanation = content_.explanation();
  if (elided) setToolTip(q(explanation.empty() ? content_.name : content_.name + "\n" + explanation));
  else setToolTip(q(explanation));
}

void Chip::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}
void Chip::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

bool Chip::hitButton(const QPoint& position) const {
  return brand::capsule(QRectF(rect()).adjusted(ringMargin, ringMargin, -ringMargin, -ringMargin)).contains(position);
}

void Chip::paintEvent(QPaintEvent*) {
  using namespace brand;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF pill = QRectF(rect()).adjusted(ringMargin, ringMargin, -ringMargin, -ringMargin);
  const bool selected = content_.selected;
  painter.fillPath(capsule(pill), selected ? honey() : withOpacity(inkRaised(), 0.92));
  if (content_.custom) painter.fillPath(insideStroke(pill, 1), withOpacity(honey(), 0.5));

  const Lines laid = lines(width());
  const QColor ink = selected ? brand::ink() : brand::text();
  const QFontMetricsF nameMetrics(nameFont()), codesMetrics(codesFont()), small(caption2Font());
  double x = pill.left() + padX;
  const double top = pill.top() + padY, middle = top + laid.rowHeight / 2;
  if (selected) {
    const QPixmap check = platform::ui::symbolPixmap("checkmark", static_cast<int>(laid.iconSide), ink);
    painter.drawPixmap(QPointF(x + (checkWidth - laid.iconSide) / 2, middle - laid.iconSide / 2), check);
    x += checkWidth + gap;
  }
  painter.setPen(ink);
  painter.setFont(nameFont());
  const double nameTop = middle - nameMetrics.lineSpacing() * laid.name.size() / 2;
  for (int i = 0; i < laid.name.size(); ++i)
    painter.drawText(QPointF(x, nameTop + nameMetrics.ascent() + i * nameMetrics.lineSpacing()), laid.name[i]);
  x += laid.nameWidth + gap;
  if (content_.captionsIcon) {
    const QPixmap bubble = platform::ui::symbolPixmap("captions.bubble", static_cast<int>(laid.iconSide), ink);
    painter.drawPixmap(QPointF(x, middle - laid.iconSide / 2), bubble);
    x += laid.iconSide + gap;
  }
  const QString codes = q(content_.codesText());
  if (!codes.isEmpty()) {
    painter.setFont(codesFont());
    painter.drawText(QPointF(x, middle - codesMetrics.height() / 2 + codesMetrics.ascent()), codes);
  }
  if (!laid.detail.isEmpty()) {
    painter.setPen(selected ? withOpacity(brand::ink(), 0.7) : textSecondary());
    painter.setFont(caption2Font());
    for (int i = 0; i < laid.detail.size(); ++i)
      painter.drawText(QPointF(pill.left() + padX, top + laid.rowHeight + small.ascent() + i * small.lineSpacing()),
                       laid.detail[i]);
  }
  // Over the label: the pressed veil, the hover outline, then the focus ring outside the capsule.
  if (isDown()) painter.fillPath(capsule(pill), QColor(255, 255, 255, 46));
  if (hovered_) painter.fillPath(insideStroke(pill, 1), QColor(255, 255, 255, 115));
  if (hasFocus()) painter.fillPath(insideStroke(QRectF(rect()), 2), Qt::white);
}

}  // namespace tamsel::player::chrome
