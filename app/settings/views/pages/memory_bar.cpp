#include "app/settings/views/pages/memory_bar.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/views/kit/palette.h"

namespace tamsel::app::settings_pages {
namespace {

using views::TamselTheme;

// The bar itself: one rounded block per segment, each as wide as its share of the total.
class SegmentStrip : public QWidget {
 public:
  explicit SegmentStrip(std::vector<MemoryBar::Part> parts) : parts_(std::move(parts)) {
    setObjectName("memoryStrip");
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    uint64_t total = 0;
    for (const auto& part : parts_) total += part.bytes;
    if (total == 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double spacing = 2;
    const double available = std::max(0.0, width() - spacing * static_cast<double>(parts_.size() - 1));
    double x = 0;
    for (const auto& part : parts_) {
      const double w = available * static_cast<double>(part.bytes) / static_cast<double>(total);
      QPainterPath path;
      path.addRoundedRect(QRectF(x, 0, w, height()), 3, 3);
      painter.fillPath(path, part.colour);
      x += w + spacing;
    }
  }

 private:
  std::vector<MemoryBar::Part> parts_;
};

class Dot : public QWidget {
 public:
  explicit Dot(QColor colour) : colour_(colour) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(rect());
  }

 private:
  QColor colour_;
};

std::string trimmed(double value, int decimals) {
  std::array<char, 32> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  std::string text(buffer.data(), end);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace

std::string memoryCount(uint64_t bytes) {
  constexpr double kib = 1024.0;
  const double value = static_cast<double>(bytes);
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (value < kib * kib) return trimmed(std::round(value / kib), 0) + " KB";
  if (value < kib * kib * kib) return trimmed(value / (kib * kib), 1) + " MB";
  return trimmed(value / (kib * kib * kib), 2) + " GB";
}

std::vector<MemoryBar::Part> MemoryBar::parts(const MemoryUsage& memory, const QWidget& widget) {
  QColor buffers = TamselTheme::accent().resolve(widget);
  buffers.setAlphaF(buffers.alphaF() * 0.55f);
  std::vector<Part> all = {
      {"Tamsel", memory.cache < memory.app ? memory.app - memory.cache : memory.app, TamselTheme::accent().resolve(widget)},
      {"Model buffers", std::min(memory.app, memory.cache), buffers},
  };
  if (memory.inputMethod) all.push_back({"Tamsel Input", *memory.inputMethod, TamselTheme::ok().resolve(widget)});
  std::erase_if(all, [](const Part& part) { return part.bytes == 0; });
  return all;
}

MemoryBar::MemoryBar(const MemoryUsage& memory, std::optional<int64_t> /*modelBytes*/, QWidget* parent)
    : QWidget(parent), parts_(parts(memory, parent ? *parent : *this)) {
  setObjectName("memoryBar");
  uint64_t total = 0;
  for (const auto& part : parts_) total += part.bytes;
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  auto* totalLabel = new QLabel(QString::fromStdString(memoryCount(total)));
  totalLabel->setObjectName("memoryTotal");
  QFont title = totalLabel->font();
  title.setPointSizeF(title.pointSizeF() * 1.5);
  title.setWeight(QFont::DemiBold);
  totalLabel->setFont(title);
  column->addWidget(totalLabel, 0, Qt::AlignLeft);
  column->addWidget(new SegmentStrip(parts_));
  if (parts_.size() < 2) return;
  auto* legend = new QWidget;
  legend->setObjectName("memoryLegend");
  auto* entries = new QHBoxLayout(legend);
  entries->setContentsMargins(0, 0, 0, 0);
  entries->setSpacing(14);
  for (const auto& part : parts_) {
    auto* entry = new QHBoxLayout;
    entry->setSpacing(5);
    entry->addWidget(new Dot(part.colour));
    auto* text = new QLabel(QString::fromStdString(part.name + " " + memoryCount(part.bytes)));
    text->setObjectName(QString::fromStdString("legend." + part.name));
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, TamselTheme::text2().resolve(*this));
    text->setPalette(palette);
    entry->addWidget(text);
    entries->addLayout(entry);
  }
  entries->addStretch(1);
  column->addWidget(legend);
}

}  // namespace tamsel::app::settings_pages
