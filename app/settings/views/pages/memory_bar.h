#pragma once
// MemoryBar: the memory of both programs as one bar: the application without its array buffers
// ("Tamsel", accent), the buffers the array cache holds ("Model buffers", accent at 55 %), and the input
// method when it runs ("Tamsel Input", ok green). Zero segments are dropped; the legend appears with two
// segments or more. A pure view of the sample it is given: the memory row re-samples and rebuilds it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QWidget>

#include "app/settings/views/pages/memory_usage.h"

namespace tamsel::app::settings_pages {

class MemoryBar : public QWidget {
 public:
  struct Part {
    std::string name;
    uint64_t bytes = 0;
    QColor colour;
  };
  // `modelBytes` is accepted from the caller and not drawn.
  MemoryBar(const MemoryUsage& memory, std::optional<int64_t> modelBytes = std::nullopt, QWidget* parent = nullptr);

  // The kept segments in drawing order, colours resolved against `widget`'s appearance.
  static std::vector<Part> parts(const MemoryUsage& memory, const QWidget& widget);
  const std::vector<Part>& shownParts() const { return parts_; }

 private:
  std::vector<Part> parts_;
};

// A byte count as the memory readouts write it, in binary units: "512 bytes", "12 KB", "34.5 MB",
// "1.25 GB" (trailing zeros dropped).
std::string memoryCount(uint64_t bytes);

}  // namespace tamsel::app::settings_pages
