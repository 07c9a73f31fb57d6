#include "app/windows/app_fonts.h"

#include <system_error>

#include <QFontDatabase>
#include <QString>

namespace tamsel::app::windows {

bool registerSymbolFont(const std::filesystem::path& shareFolder) {
  const std::filesystem::path file = shareFolder / symbolFontFile;
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return false;
  return QFontDatabase::addApplicationFont(QString::fromStdString(file.string())) >= 0;
}

}  // namespace tamsel::app::windows
