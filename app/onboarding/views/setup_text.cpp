#include "app/onboarding/views/setup_text.h"

#include <QLabel>

#include "app/views/kit/tamsel_font.h"
#include "platform/ui/wrapped_lines.h"

namespace tamsel::app::onboarding_views {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QLabel* setupLabel(const QString& text, double size, double weight, QWidget* parent, const char* name) {
  auto* label = new QLabel(text, parent);
  if (name != nullptr) label->setObjectName(name);
  label->setFont(views::TamselFont::ctFont(size, weight));
  platform::ui::keepLinesTall(*label);
  return label;
}

}  // namespace tamsel::app::onboarding_views
