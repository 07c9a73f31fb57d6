#pragma once
// EngineConfiguration: a read-only description of what the speech engine runs with right now (model and
// where it came from, weight precision, pulse length, encoder and decode policies, languages, buffer-cache
// limit), shown by the settings' engine rows. Developer-facing: plain English texts that name the defaults
// keys choosing each source. read() reads one pack header and checks one file, so a row calls it once
// when it comes on screen. Never fails: an unreadable figure becomes a descriptive text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/defaults/user_defaults.h"

namespace tamsel::app::settings_pages {

struct EngineConfiguration {
  std::optional<std::filesystem::path> pack;  // the pack folder in use (packURL)
  std::string model;
  std::string source;
  std::string precision;
  std::optional<std::string> provenance;  // the source files the pack was built from
  int64_t pulseFrames = 100;              // mel frames of new audio per decoder pulse (10 ms each)
  std::string encoder;                    // the encoder policy's text form
  std::string decode;                     // the decode policy's text form
  std::string languages;
  int64_t cacheLimit = 0;  // the buffer-cache limit in bytes

  bool operator==(const EngineConfiguration&) const = default;

  // From the app-group suite (none: the registry default, draft head on, default policies) and the
  // engine's record of the loaded pack. The selected languages come from `standard` when there is no
  // suite.
  static EngineConfiguration read(const platform::UserDefaults* suite, const platform::UserDefaults* standard = nullptr);
  // The loaded pack's folder; else the configured local pack folder; else none. Also the disk-use row's.
  static std::optional<std::filesystem::path> packURL(const platform::UserDefaults* suite);
};

}  // namespace tamsel::app::settings_pages
