#include "player/stats/views/stats_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "player/brand/brand.h"

namespace tamsel::player::stats_views {
namespace {

QLabel* label(const QString& text, QColor colour, double points, bool mono, QWidget* parent) {
  auto* shown = new QLabel(text, parent);
  QFont font = shown->font();
  if (mono) font.setStyleHint(QFont::Monospace), font.setFamily("monospace");
  font.setPointSizeF(points);
  shown->setFont(font);
  QPalette palette = shown->palette();
  palette.setColor(QPalette::WindowText, colour);
  shown->setPalette(palette);
  return shown;
}

QString q(const std::string& text) { return QString::fromStdString(text); }

QWidget* labelColumn(const std::string& text, bool gap, bool sub, const StatsOverlayState& state, QWidget* parent) {
  auto* column = new QWidget(parent);
  column->setFixedWidth(118);
  auto* layout = new QHBoxLayout(column);
  layout->setContentsMargins(sub ? 12 : 0, 0, 0, 0);
  layout->setSpacing(0);
  if (state.developer()) {
    auto* dot = new QLabel(gap ? "○" : "●", column);
    dot->setObjectName(gap ? "gapDot" : "dot");
    layout->addWidget(dot);
    layout->addSpacing(4);
  }
  auto* name = label(q(text), brand::textTertiary(), 11.5, false, column);
  name->setObjectName("label");
  layout->addWidget(name);
  layout->addStretch();
  return column;
}

void addSource(QVBoxLayout* rowLayout, const std::string& source, bool gap, const StatsOverlayState& state, QWidget* row) {
  if (!state.sources()) return;
  auto* shown = label(q(source), gap ? brand::withOpacity(StatsStyle::warn(), 0.75) : brand::withOpacity(brand::honey(), 0.45), 9.5, true, row);
  shown->setObjectName(gap ? "gapSource" : "source");
  shown->setWordWrap(true);
  auto* line = new QHBoxLayout;
  line->addSpacing(124);  // under the value column
  line->addWidget(shown, 1);
  rowLayout->addLayout(line);
}

QWidget* rowWidget(const StatsRow& row, const StatsOverlayState& state, QWidget* parent) {
  if (const auto* server = std::get_if<StatsRow::Server>(&row.row)) return new ServerCard(server->state, parent);
  auto* widget = new QWidget(parent);
  auto* rows = new QVBoxLayout(widget);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  auto* line = new QHBoxLayout;
  line->setSpacing(0);
  rows->addLayout(line);
  if (const auto* m = std::get_if<StatsRow::Metric>(&row.row)) {
    widget->setMinimumHeight(19);
    line->addWidget(labelColumn(m->label, m->gap, m->sub, state, widget));
    auto* value = label(m->value ? q(*m->value) : QString("—"), m->value ? brand::honey() : brand::textTertiary(), 12, true, widget);
    value->setObjectName("value");
    value->setFixedWidth(62);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(value);
    auto* unit = label(q(m->unit), brand::textTertiary(), 10.5, true, widget);
    unit->setContentsMargins(4, 0, 0, 0);
    unit->setFixedWidth(36);
    line->addWidget(unit);
    line->addStretch();
    line->addSpacing(4);
    auto* gutter = new GutterView(m->gutter, widget);
    gutter->setFixedSize(84, 14);
    line->addWidget(gutter);
    addSource(rows, m->source, m->gap, state, widget);
  } else if (const auto* t = std::get_if<StatsRow::Text>(&row.row)) {
    widget->setMinimumHeight(19);
    line->addWidget(labelColumn(t->label, t->gap, false, state, widget));
    auto* value = label(q(t->value), t->live ? brand::honey() : brand::textSecondary(), 11, false, widget);
    value->setObjectName("value");
    value->setWordWrap(true);
    value->setContentsMargins(6, 0, 0, 0);
    line->addWidget(value, 1);
    addSource(rows, t->source, t->gap, state, widget);
  } else if (const auto* f = std::get_if<StatsRow::Fact>(&row.row)) {
    widget->setContentsMargins(0, 1, 0, 1);
    line->addWidget(labelColumn(f->label, false, false, state, widget));
    auto* value = label(q(f->value), f->live ? brand::honey() : brand::text(), 11, true, widget);
    value->setObjectName("value");
    value->setWordWrap(true);
    value->setContentsMargins(6, 0, 0, 0);
    line->addWidget(value, 1);
    addSource(rows, f->source, false, state, widget);
  }
  return widget;
}

}  // namespace

QColor StatsStyle::line() { return brand::inkLine(); }
QColor StatsStyle::warn() { return QColor(232, 131, 90); }

GutterView::GutterView(Gutter gutter, QWidget* parent) : QWidget(parent), gutter_(std::move(gutter)) {
  setObjectName("gutter");
  setAttribute(Qt::WA_TranslucentBackground);
}

void GutterView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double w = width(), h = height();
  const auto baseline = [&] {
    painter.setPen(QPen(brand::withOpacity(brand::text(), 0.12), 0.6));
    painter.drawLine(QPointF(0, h - 0.3), QPointF(w, h - 0.3));
  };
  const auto fillBars = [&](const std::vector<Gutter::Bar>& bars, double dimAlpha) {
    for (const auto& bar : bars)
      painter.fillRect(QRectF(bar.x, bar.y, bar.width, bar.height), bar.solid ? brand::honey() : brand::withOpacity(brand::honey(), dimAlpha));
  };
  if (const auto* line = std::get_if<Gutter::Line>(&gutter_.shape)) {
    const auto points = Gutter::linePoints(*line, w, h);
    if (points.empty()) return;
    QPainterPath path;
    path.moveTo(points.front().x, points.front().y);
    for (const auto& p : points) path.lineTo(p.x, p.y);
    QPainterPath area = path;
    area.lineTo(points.back().x, h);
    area.lineTo(points.front().x, h);
    area.closeSubpath();
    painter.fillPath(area, brand::withOpacity(brand::honey(), 0.14));
    if (const auto y = Gutter::targetY(*line, w, h)) {
      QPen dashed(brand::withOpacity(brand::text(), 0.32), 0.7);
      dashed.setDashPattern({1.5 / 0.7, 1.5 / 0.7});
      painter.setPen(dashed);
      painter.drawLine(QPointF(0, *y), QPointF(w, *y));
    }
    painter.setPen(QPen(brand::honey(), 1.1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.drawPath(path);
  } else if (const auto* bars = std::get_if<Gutter::Bars>(&gutter_.shape)) {
    baseline();
    fillBars(Gutter::bars(*bars, w, h), 0.5);
  } else if (const auto* stack = std::get_if<Gutter::Stack>(&gutter_.shape)) {
    baseline();
    fillBars(Gutter::stack(*stack, w, h), 0.38);
  } else if (const auto* gauge = std::get_if<Gutter::Gauge>(&gutter_.shape)) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 20));
    painter.drawRoundedRect(QRectF(0, h / 2 - 2, w, 4), 2, 2);
    painter.setBrush(brand::honey());
    painter.drawRoundedRect(QRectF(0, h / 2 - 2, w * Gutter::gaugeFill(*gauge), 4), 2, 2);
  } else if (const auto* note = std::get_if<Gutter::Note>(&gutter_.shape)) {
    QFont font = painter.font();
    font.setFamily("monospace");
    font.setPointSizeF(10);
    painter.setFont(font);
    painter.setPen(brand::textTertiary());
    const QString text = painter.fontMetrics().elidedText(q(note->text), Qt::ElideNone, static_cast<int>(w));
    painter.drawText(QRectF(0, 0, w, h), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
  }
}

ServerCard::ServerCard(const ServerWatch::State& server, QWidget* parent) : QWidget(parent) {
  setObjectName("serverCard");
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(8, 10, 8, 10);  // 6 inside the card, 4 outside it
  outer->setSpacing(10);
  auto* flag = label(q(ServerCardText::flag(server)), brand::text(), 20, false, this);
  flag->setObjectName("flag");
  outer->addWidget(flag);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  auto* name = label(q(ServerCardText::name(server)), brand::text(), 12, false, this);
  name->setObjectName("name");
  QFont bold = name->font();
  bold.setWeight(QFont::DemiBold);
  name->setFont(bold);
  lines->addWidget(name);
  auto* where = label(q(ServerCardText::where(server)), brand::textSecondary(), 10.5, true, this);
  where->setObjectName("where");
  where->setWordWrap(true);
  lines->addWidget(where);
  if (ServerCardText::showsAttribution(server)) {
    auto* link = label("<a href=\"" + q(std::string(GeoDatabase::attributionURL)) + "\">" +
                           q(std::string(GeoDatabase::attributionShort)) + "</a>",
                       brand::textTertiary(), 9.5, false, this);
    link->setObjectName("attribution");
    link->setOpenExternalLinks(true);
    lines->addWidget(link);
  }
  outer->addLayout(lines, 1);
  setAutoFillBackground(false);
}

StatsRows::StatsRows(std::vector<StatsRow> rows, const StatsOverlayState& state, QWidget* parent) : QWidget(parent) {
  setObjectName("statsRows");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto* row = rowWidget(rows[i], state, this);
    row->setObjectName(row->objectName() == "serverCard" ? "serverCard" : QString("statsRow%1").arg(i));
    layout->addWidget(row);
  }
}

StatsSection::StatsSection(int n, QString title, std::optional<QString> aside, StatsOverlayState& state, QWidget* content,
                           QWidget* parent)
    : QWidget(parent), n_(n), state_(state), content_(content), title_(std::move(title)), aside_(std::move(aside)) {
  setObjectName(QString("statsSection%1").arg(n));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* hairline = new QWidget(this);
  hairline->setObjectName("hairline");
  hairline->setFixedHeight(1);
  hairline->setAutoFillBackground(true);
  QPalette palette = hairline->palette();
  palette.setColor(QPalette::Window, StatsStyle::line());
  hairline->setPalette(palette);
  layout->addWidget(hairline);
  header_ = new QPushButton(this);
  header_->setObjectName(QString("statsSectionHeader%1").arg(n));
  header_->setFlat(true);
  header_->setStyleSheet("text-align: left; padding: 8px 0 5px 0;");
  layout->addWidget(header_);
  content_->setParent(this);
  layout->addWidget(content_);
  layout->addSpacing(8);
  connect(header_, &QPushButton::clicked, this, [this] { state_.toggleSection(n_); });
  observer_ = state_.changes().observe([this](StatsOverlayState::Field field) {
    if (field == StatsOverlayState::Field::folded) refresh();
  });
  refresh();
}

StatsSection::~StatsSection() { state_.changes().remove(observer_); }

bool StatsSection::open() const { return !state_.folded().contains(n_); }

void StatsSection::refresh() {
  QString text = QString(open() ? "▾ " : "▸ ") + title_.toUpper();
  if (aside_) text += "  " + *aside_;
  text += QString("   %1").arg(n_);
  header_->setText(text);
  content_->setVisible(open());
}

StrokesMark::StrokesMark(bool busy, QWidget* parent) : QWidget(parent), busy_(busy) {
  setObjectName("strokesMark");
  setFixedSize(sizeHint());
}

QSize StrokesMark::sizeHint() const {
  return {static_cast<int>(std::ceil(player::StrokesMark::width())), static_cast<int>(player::StrokesMark::height)};
}

void StrokesMark::setTime(double seconds) {
  time_ = seconds;
  update();
}

void StrokesMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(22, 20, 17));
  painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  painter.setBrush(brand::honey());
  const auto heights = player::StrokesMark::heights(busy_, time_);
  double x = player::StrokesMark::padding;
  for (const double h : heights) {
    const QRectF stroke(x, (height() - h) / 2, player::StrokesMark::strokeWidth, h);
    painter.drawRoundedRect(stroke, 1.3, 1.3);
    x += player::StrokesMark::strokeWidth + player::StrokesMark::spacing;
  }
}

}  // namespace tamsel::player::stats_views
