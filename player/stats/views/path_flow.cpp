#include "player/stats/views/path_flow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "player/brand/brand.h"
#include "player/stats/views/graphics_text.h"
#include "player/stats/views/stats_views.h"

namespace tamsel::player::stats_views {
namespace {

constexpr double points = 10.5;

QHBoxLayout* line(QVBoxLayout* lines, const char* name, QWidget* parent) {
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  auto* row = new QHBoxLayout(widget);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  lines->addWidget(widget);
  return row;
}

QLabel* text(QHBoxLayout* row, const QString& shown, QColor colour, double size = points) {
  auto* label = graphicsLabel(shown, colour, size, true, row->parentWidget());
  row->addWidget(label);
  return label;
}

void arrow(QHBoxLayout* row) { text(row, "▸", StatsStyle::source())->setObjectName("arrow"); }

void node(QHBoxLayout* row, const PlaybackPath::Node& n) {
  auto* box = new QHBoxLayout;
  box->setSpacing(3);
  box->addWidget(graphicsLabel(q(n.name), brand::text(), points, true, row->parentWidget()));
  if (n.detail) box->addWidget(graphicsLabel(q(*n.detail), brand::textTertiary(), 9.5, true, row->parentWidget()));
  row->addLayout(box);
}

QLabel* framed(QHBoxLayout* row, const QString& shown, QColor colour, int width, Qt::Alignment alignment) {
  QLabel* label = text(row, shown, colour);
  label->setFixedWidth(width);
  label->setAlignment(alignment | Qt::AlignVCenter);
  return label;
}

void branch(QVBoxLayout* lines, const char* name, const PlaybackPath::Branch& b, QWidget* parent) {
  QHBoxLayout* row = line(lines, name, parent);
  framed(row, q(b.glyph), brand::textTertiary(), 14, Qt::AlignHCenter);
  framed(row, q(b.name), brand::text(), 40, Qt::AlignLeft);
  auto* gauge = new GutterView(Gutter{Gutter::Gauge{double(b.packets), double(b.packetLimit)}}, row->parentWidget());
  gauge->setObjectName("gauge");
  gauge->setFixedSize(46, 8);
  row->addWidget(gauge, 0, Qt::AlignVCenter);
  framed(row, q(b.count), brand::honey(), 58, Qt::AlignRight)->setObjectName("count");
  arrow(row);
  // The route after the branch ("decode → resample at 48 kHz → channel map → …"): wrapped whole.
  auto* end = graphicsLabel(q(b.end), brand::textTertiary(), points, true, row->parentWidget());
  end->setObjectName("route");
  end->setWordWrap(true);
  end->setMinimumWidth(1);  // the panel's width decides; the route wraps in it
  row->addWidget(end, 1);
}

}  // namespace

PathFlow::PathFlow(const EngineSnapshot& engine, const StatsSample& sample, QWidget* parent) : StatsPanelPart(parent) {
  setObjectName("pathFlow");
  draw(PlaybackPath::of(engine, sample));
}

void PathFlow::setSample(const StatsSample& sample, WallTime) { draw(PlaybackPath::of(*sample.engine, sample)); }

void PathFlow::draw(PlaybackPath drawn) {
  if (drawn == path_) return;
  path_ = std::move(drawn);
  const PlaybackPath& path = *path_;
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
  delete layout();
  auto* lines = new QVBoxLayout(this);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(2);

  QHBoxLayout* source = line(lines, "pathSource", this);
  for (std::size_t i = 0; i < path.chain.size(); ++i) {
    node(source, path.chain[i]);
    if (i + 1 < path.chain.size()) arrow(source);
  }
  text(source, path.gateFull ? tr("gate full") : tr("reading"), path.gateFull ? brand::textTertiary() : brand::honey())
      ->setObjectName("demuxState");
  source->addStretch(1);

  if (path.video) branch(lines, "pathVideo", *path.video, this);
  if (path.audio) branch(lines, "pathAudio", *path.audio, this);
  if (path.captions) {
    QHBoxLayout* row = line(lines, "pathCaptions", this);
    framed(row, "└", brand::textTertiary(), 14, Qt::AlignHCenter);
    text(row, tr("captions"), brand::text());
    text(row, tr("16 kHz mono"), brand::textTertiary());
    arrow(row);
    text(row, q(*path.captions), brand::textTertiary())->setObjectName("captionSource");
    row->addStretch(1);
  }
}

}  // namespace tamsel::player::stats_views
