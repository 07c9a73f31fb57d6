#include "app/reports/dictation_reports_about.h"

#include <cstdint>
#include <span>

#include "platform/os/crypto.h"

namespace tamsel::app::DictationReports {

std::string installID(std::string_view fingerprint) {
  const std::string text = "quill-dossier-mintgap:" + std::string(fingerprint);
  auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return platform::hexText(digest);
}

}  // namespace tamsel::app::DictationReports
