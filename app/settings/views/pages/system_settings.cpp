#include "app/settings/views/pages/system_settings.h"

#include <QDesktopServices>
#include <QUrl>

namespace tamsel::app::settings_pages::SystemSettings {

Opener desktopOpener() {
  return [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
}

bool open(std::string_view url, const Opener& open, const std::function<void(std::string_view)>& log) {
  if (open && open(std::string(url))) return true;
  if (log) log("SERVICE: no handler opens " + std::string(url));
  return false;
}

}  // namespace tamsel::app::settings_pages::SystemSettings
