#pragma once
// The small texts the settings rows set beside their lines: a label at a point size in a palette
// colour (followed in dark mode by the colour's resolution against the label), and the file sizes
// they show in decimal units ("640 KB", "1.2 MB", "3.45 GB"). Main thread.
#include <cstdint>
#include <optional>
#include <string>

#include "app/views/kit/palette.h"

class QLabel;
class QWidget;

namespace tamsel::app::settings_rows {

QLabel* rowText(const std::string& text, double points, const std::optional<views::Ov::Colour>& colour, QWidget* parent = nullptr);
std::string fileByteCount(int64_t bytes);

}  // namespace tamsel::app::settings_rows
