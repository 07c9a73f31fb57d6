#include "app/views/kit/action_button.h"

namespace tamsel::app::views {

QPushButton* actionButton(const QString& title, const char* objectName, std::function<void()> action) {
  auto* made = new QPushButton(title);
  made->setObjectName(objectName);
  QObject::connect(made, &QPushButton::clicked, made, [action = std::move(action)] {
    if (action) action();
  });
  return made;
}

}  // namespace tamsel::app::views
