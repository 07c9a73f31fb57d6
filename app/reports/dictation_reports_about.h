#pragma once
// Who sends a dictation report: the application's version and build, the chosen languages and an
// install id that names this installation without revealing the device fingerprint behind it.
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::app::DictationReports {

struct About {
  std::string appVersion;
  std::string appBuild;
  std::vector<std::string> languages;
  std::string installID;
  bool operator==(const About&) const = default;
};

// The SHA-256 of "quill-dossier-mintgap:" followed by the fingerprint, as 64 lower-case hex digits.
std::string installID(std::string_view fingerprint);

}  // namespace tamsel::app::DictationReports
