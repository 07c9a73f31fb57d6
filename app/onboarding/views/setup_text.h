#pragma once
// The setup and lesson views' texts: UTF-8 into Qt, and the wrapping label in the system font at a
// size and weight, as every step draws its lines.
#include <string_view>

#include <QString>

class QLabel;
class QWidget;

namespace tamsel::app::onboarding_views {

QString qt(std::string_view text);
QLabel* setupLabel(const QString& text, double size, double weight, QWidget* parent, const char* name = nullptr);

}  // namespace tamsel::app::onboarding_views
