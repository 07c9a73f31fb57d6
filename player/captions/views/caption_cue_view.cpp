#include "player/captions/views/caption_cue_view.h"

#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "player/captions/views/caption_font.h"

namespace tamsel::player::captions_views {
namespace {

// Coloured runs cut into lines at "\n".
std::vector<std::vector<ColouredRun>> split(const std::vector<ColouredRun>& runs) {
  std::vector<std::vector<ColouredRun>> lines(1);
  for (const auto& run : runs) {
    size_t start = 0;
    while (true) {
      const size_t cut = run.text.find('\n', start);
      const auto piece = run.text.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
      if (!piece.empty()) lines.back().push_back({piece, run.colour});
      if (cut == std::string::npos) break;
      lines.emplace_back();
      start = cut + 1;
    }
  }
  return lines;
}

CaptionStyle::RGBA withAlpha(CaptionStyle::RGBA colour, double opacity) {
  colour.a *= opacity;
  return colour;
}

}  // namespace

CaptionCueView::CaptionCueView(const DisplayCue& cue, const CaptionStyle& style, double points, double now,
                               double picture, QWidget* parent, const TextMeasure& measure)
    : QWidget(parent) {
  setObjectName(QString::fromStdString("cue:" + cue.id));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  const TextMeasure& measured = measure ? measure : qtMeasure();
  const double upperPoints = points * style.originalScale;
  const double upperTracking = upperPoints * style.tracking / 1000, mainTracking = points * style.tracking / 1000;
  const auto upperFont = style.font(upperPoints), mainFont = style.font(points);
  const QColor backing = qtColour(style.backing);
  stacked_ = cue.original && picture > 0;
  if (stacked_) {
    const double limit = 0.8 * picture;
    spacing_ = 0.2 * points;
    const auto upper = balancedLines(*cue.original, cue.originalWords, *upperFont, upperTracking, limit, measured);
    const auto upperBase = style.reference.value_or(withAlpha(style.text, style.originalOpacity));
    panels_.push_back({{{split(colouredText(upper.lines, upper.words, upperBase, style.upcoming, now)),
                         qtFont(*upperFont, upperTracking), 1}},
                       0.4 * upperPoints, 0.12 * upperPoints, 0.2 * upperPoints, 0, backing});
    if (!cue.lines.empty()) {
      const auto main = balancedLines(cue.lines, cue.words, *mainFont, mainTracking, limit, measured);
      panels_.push_back({{{split(colouredText(main.lines, main.words, style.text, style.upcoming, now)),
                           qtFont(*mainFont, mainTracking), 1}},
                         0.4 * points, 0.15 * points, 0.2 * points, 0, backing});
    }
  } else {
    Panel panel{{}, 0.4 * points, 0.15 * points, 0.2 * points, 0.15 * points, backing};
    if (cue.original)
      panel.blocks.push_back({split(colouredText(*cue.original, cue.originalWords, style.text, style.upcoming, now)),
                              qtFont(*upperFont, upperTracking), style.originalOpacity});
    panel.blocks.push_back(
        {split(colouredText(cue.lines, cue.words, style.text, style.upcoming, now)), qtFont(*mainFont, mainTracking), 1});
    panels_.push_back(std::move(panel));
  }
  const auto all = texts();
  std::string spoken;
  for (const auto& text : all) spoken += (spoken.empty() ? "" : "\n") + text;
  setAccessibleName(QString::fromStdString(spoken));
  resize(sizeHint());
}

std::vector<std::string> CaptionCueView::texts() const {
  std::vector<std::string> out;
  for (const auto& panel : panels_)
    for (const auto& block : panel.blocks) {
      std::string text;
      for (size_t i = 0; i < block.lines.size(); ++i) {
        if (i) text += '\n';
        for (const auto& run : block.lines[i]) text += run.text;
      }
      out.push_back(text);
    }
  return out;
}

QSizeF CaptionCueView::blockSize(const Block& block) const {
  const QFontMetricsF metrics(block.font);
  double width = 0;
  for (const auto& line : block.lines) {
    double w = 0;
    for (const auto& run : line) w += metrics.horizontalAdvance(QString::fromStdString(run.text));
    width = std::max(width, w);
  }
  return {width, metrics.lineSpacing() * block.lines.size()};
}

QSizeF CaptionCueView::panelSize(const Panel& panel) const {
  double width = 0, height = 0;
  for (size_t i = 0; i < panel.blocks.size(); ++i) {
    const QSizeF size = blockSize(panel.blocks[i]);
    width = std::max(width, size.width());
    height += size.height() + (i ? panel.gap : 0);
  }
  return {width + 2 * panel.padX, height + 2 * panel.padY};
}

QSize CaptionCueView::sizeHint() const {
  double width = 0, height = 0;
  for (size_t i = 0; i < panels_.size(); ++i) {
    const QSizeF size = panelSize(panels_[i]);
    width = std::max(width, size.width());
    height += size.height() + (i ? spacing_ : 0);
  }
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void CaptionCueView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  double y = 0;
  for (const auto& panel : panels_) {
    const QSizeF size = panelSize(panel);
    const QRectF frame((width() - size.width()) / 2, y, size.width(), size.height());
    QPainterPath box;
    box.addRoundedRect(frame, panel.radius, panel.radius);
    painter.fillPath(box, panel.backing);
    double top = frame.top() + panel.padY;
    for (const auto& block : panel.blocks) {
      const QFontMetricsF metrics(block.font);
      painter.setFont(block.font);
      painter.setOpacity(block.opacity);
      for (const auto& line : block.lines) {
        double w = 0;
        for (const auto& run : line) w += metrics.horizontalAdvance(QString::fromStdString(run.text));
        double x = (width() - w) / 2;  // centre-aligned lines
        for (const auto& run : line) {
          const QString text = QString::fromStdString(run.text);
          painter.setPen(qtColour(run.colour));
          painter.drawText(QPointF(x, top + metrics.ascent()), text);
          x += metrics.horizontalAdvance(text);
        }
        top += metrics.lineSpacing();
      }
      painter.setOpacity(1);
      top += panel.gap;
    }
    y += size.height() + spacing_;
  }
}

}  // namespace tamsel::player::captions_views
