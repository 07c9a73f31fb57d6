#include "player/stats/views/stats_views.h"

#include <chrono>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/ui/frame_ticker.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/stats/views/graphics_text.h"

namespace tamsel::player::stats_views {
namespace {

using brand::BrandFont;

// A horizontal layout without margins or spacing.
QHBoxLayout* tightRow(QWidget* parent = nullptr) {
  auto* layout = new QHBoxLayout(parent);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return layout;
}

QWidget* labelColumn(const std::string& text, bool gap, bool sub, const StatsOverlayState& state, QWidget* parent) {
  constexpr int width = 118, indent = 12, dot = 5 + 4;
  auto* column = new QWidget(parent);
  column->setFixedWidth(width);
  auto* layout = tightRow(column);
  layout->setContentsMargins(sub ? indent : 0, 0, 0, 0);
  if (state.developer()) {
    layout->addWidget(new MarkerDot(gap, 5, column));
    layout->addSpacing(dot - 5);
  }
  auto* name = graphicsLabel(q(text), brand::textTertiary(), 11.5, false, column);
  name->setObjectName("label");
  // One line, cut at the tail to what the column leaves it.
  const int room = width - (sub ? indent : 0) - (state.developer() ? dot : 0);
  name->setText(name->fontMetrics().elidedText(name->text(), Qt::ElideRight, room));
  layout->addWidget(name);
  layout->addStretch();
  return column;
}

void addSource(QVBoxLayout* rowLayout, const std::string& source, bool gap, const StatsOverlayState& state, QWidget* row) {
  if (!state.sources()) return;
  auto* shown = graphicsLabel(q(source), gap ? StatsStyle::warn() : StatsStyle::source(), 9.5, true, row);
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
  auto* line = tightRow();
  rows->addLayout(line);
  if (const auto* m = std::get_if<StatsRow::Metric>(&row.row)) {
    widget->setMinimumHeight(19);
    line->addWidget(labelColumn(m->label, m->gap, m->sub, state, widget));
    auto* value = graphicsLabel(m->value ? q(*m->value) : QString("—"), m->value ? brand::honey() : StatsStyle::fine(),
                                12, true, widget);
    value->setObjectName("value");
    value->setFixedWidth(62);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(value);
    auto* unit = graphicsLabel(q(m->unit), StatsStyle::fine(), 10.5, true, widget);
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
    auto* value = graphicsLabel(q(t->value), t->live ? brand::honey() : brand::textSecondary(), 11, false, widget);
    value->setObjectName("value");
    value->setWordWrap(true);
    value->setContentsMargins(6, 0, 0, 0);
    line->addWidget(value, 1);
    addSource(rows, t->source, t->gap, state, widget);
  } else if (const auto* f = std::get_if<StatsRow::Fact>(&row.row)) {
    widget->setContentsMargins(0, 1, 0, 1);
    line->addWidget(labelColumn(f->label, false, false, state, widget));
    auto* value = graphicsLabel(q(f->value), f->live ? brand::honey() : brand::text(), 11, true, widget);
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
QColor StatsStyle::fine() { return brand::textSecondary(); }
QColor StatsStyle::source() { return brand::honeyDeep(); }

QWidget* hairline(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName("hairline");
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, StatsStyle::line());
  line->setPalette(palette);
  return line;
}

MarkerDot::MarkerDot(bool gap, int diameter, QWidget* parent) : QWidget(parent), gap_(gap) {
  setObjectName(gap ? "gapDot" : "dot");
  setFixedSize(diameter, diameter);
}

void MarkerDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle = rect();
  if (gap_) {
    painter.setPen(QPen(brand::textTertiary(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));  // stroked inside the circle
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(brand::withOpacity(brand::honey(), 0.38));
    painter.drawEllipse(circle);
  }
}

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
    painter.setFont(BrandFont::system(10, QFont::Normal, true));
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
  auto* flag = graphicsLabel(q(ServerCardText::flag(server)), brand::text(), 20, false, this);
  flag->setObjectName("flag");
  outer->addWidget(flag);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  auto* name = graphicsLabel(q(ServerCardText::name(server)), brand::text(), 12, false, this, QFont::DemiBold);
  name->setObjectName("name");
  lines->addWidget(name);
  auto* where = graphicsLabel(q(ServerCardText::where(server)), brand::textSecondary(), 10.5, true, this);
  where->setObjectName("where");
  where->setWordWrap(true);
  lines->addWidget(where);
  if (ServerCardText::showsAttribution(server)) {
    // The link keeps the tertiary colour: Qt's rich text would otherwise paint it in the link blue.
    const QString colour = brand::textTertiary().name(QColor::HexArgb);
    auto* link = graphicsLabel("<a href=\"" + q(std::string(GeoDatabase::attributionURL)) + "\" style=\"color:" + colour +
                           "; text-decoration:none\">" + q(std::string(GeoDatabase::attributionShort)) + "</a>",
                       brand::textTertiary(), 9.5, false, this);
    link->setObjectName("attribution");
    link->setTextFormat(Qt::RichText);
    link->setOpenExternalLinks(true);
    lines->addWidget(link);
  }
  outer->addLayout(lines, 1);
  setAttribute(Qt::WA_TranslucentBackground);
}

QRectF ServerCard::card() const { return QRectF(rect()).adjusted(0, 4, 0, -4); }

void ServerCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(brand::withOpacity(Qt::white, 0.03));
  painter.drawRoundedRect(card(), 8, 8);
}

GutterAxis::GutterAxis(QWidget* parent) : QWidget(parent) {
  setObjectName("gutterAxis");
  auto* layout = tightRow(this);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->addStretch();
  auto* column = new QWidget(this);
  column->setObjectName("gutterColumn");
  column->setFixedWidth(84);
  auto* ends = tightRow(column);
  auto* oldest = graphicsLabel(QString::fromUtf8("\u221260 s"), StatsStyle::fine(), 9, true, column);
  oldest->setObjectName("oldest");
  ends->addWidget(oldest);
  ends->addStretch();
  auto* newest = graphicsLabel("now", StatsStyle::fine(), 9, true, column);
  newest->setObjectName("newest");
  ends->addWidget(newest);
  layout->addWidget(column);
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

SectionChevron::SectionChevron(QWidget* parent) : QWidget(parent) {
  setObjectName("chevron");
  setFixedSize(8, 8);
}

void SectionChevron::setOpen(bool open) {
  if (open_ == open) return;
  open_ = open;
  update();
}

void SectionChevron::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(rotation());
  // "chevron.right" in a bold 8-point weight: two strokes meeting at the right.
  painter.setPen(QPen(brand::textTertiary(), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QPointF points[] = {{-1.5, -3}, {1.5, 0}, {-1.5, 3}};
  painter.drawPolyline(points, 3);
}

namespace {
// The header: a flat button whose face is its row of chevron, title, aside and number.
class SectionHeader final : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;

 protected:
  void paintEvent(QPaintEvent*) override {}
};
}  // namespace

StatsSection::StatsSection(int n, QString title, std::optional<QString> aside, StatsOverlayState& state, QWidget* content,
                           QWidget* parent)
    : QWidget(parent), n_(n), state_(state) {
  setObjectName(QString("statsSection%1").arg(n));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(hairline(this));

  header_ = new SectionHeader(this);
  header_->setObjectName(QString("statsSectionHeader%1").arg(n));
  header_->setCursor(Qt::PointingHandCursor);
  auto* row = tightRow(header_);
  row->setContentsMargins(0, 8, 0, 5);
  row->setSpacing(6);
  chevron_ = new SectionChevron(header_);
  row->addWidget(chevron_, 0, Qt::AlignVCenter);
  auto* titled = graphicsLabel(title.toUpper(), brand::textSecondary(), 10.5, false, header_, QFont::DemiBold);
  QFont tracked = titled->font();
  tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);  // pixels: a view point each
  titled->setFont(tracked);
  titled->setObjectName("title");
  row->addWidget(titled, 0, Qt::AlignBaseline);
  if (aside) {
    auto* shown = graphicsLabel(*aside, brand::honey(), 10.5, true, header_);
    shown->setObjectName("aside");
    row->addWidget(shown, 0, Qt::AlignBaseline);
  }
  row->addStretch();
  auto* number = graphicsLabel(QString::number(n), brand::textTertiary(), 10.5, true, header_);
  number->setObjectName("number");
  row->addWidget(number, 0, Qt::AlignBaseline);
  for (auto* child : header_->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(header_);

  // The content with its 8 points below, both only while open.
  body_ = new QWidget(this);
  body_->setObjectName("sectionBody");
  auto* holds = new QVBoxLayout(body_);
  holds->setContentsMargins(0, 0, 0, 8);
  holds->setSpacing(0);
  content->setParent(body_);
  holds->addWidget(content);
  layout->addWidget(body_);

  connect(header_, &QAbstractButton::clicked, this, [this] { state_.toggleSection(n_); });
  observer_ = state_.changes().observe([this](StatsOverlayState::Field field) {
    if (field == StatsOverlayState::Field::folded) refresh();
  });
  refresh();
}

StatsSection::~StatsSection() { state_.changes().remove(observer_); }

bool StatsSection::open() const { return !state_.folded().contains(n_); }

void StatsSection::refresh() {
  chevron_->setOpen(open());
  body_->setVisible(open());
}

StrokesMark::StrokesMark(bool busy, const platform::Clock& clock, QWidget* parent)
    : QWidget(parent), busy_(busy), clock_(clock) {
  setObjectName("strokesMark");
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(sizeHint());
  timer_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(platform::ui::FrameTicker::screenInterval()));
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { advance(); });
  advance();
}

QSize StrokesMark::sizeHint() const {
  return {static_cast<int>(std::ceil(player::StrokesMark::width())), static_cast<int>(player::StrokesMark::height)};
}

void StrokesMark::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  advance();  // settles at rest, or resumes the wave from the clock's time
  schedule();
}

void StrokesMark::advance() {
  const double t = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
  heights_ = player::StrokesMark::heights(busy_, t);
  update();
}

// Redraws every display frame only while busy and shown: an idle overlay costs no frames.
void StrokesMark::schedule() {
  if (busy_ && isVisible()) timer_.start();
  else timer_.stop();
}

void StrokesMark::showEvent(QShowEvent*) {
  advance();
  schedule();
}

void StrokesMark::hideEvent(QHideEvent*) { timer_.stop(); }

void StrokesMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(22, 20, 17));
  painter.drawRoundedRect(rect(), height() / 2.0, height() / 2.0);
  painter.setBrush(brand::honey());
  double x = player::StrokesMark::padding;
  for (const double h : heights_) {
    const QRectF stroke(x, (height() - h) / 2, player::StrokesMark::strokeWidth, h);
    painter.drawRoundedRect(stroke, player::StrokesMark::strokeWidth / 2, player::StrokesMark::strokeWidth / 2);
    x += player::StrokesMark::strokeWidth + player::StrokesMark::spacing;
  }
}

}  // namespace tamsel::player::stats_views
