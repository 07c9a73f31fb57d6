#pragma once
// DictationTarget: the application a dictation is typed into, as the coordinator reports it and the
// user interface shows it.
#include <cstdint>
#include <optional>
#include <string>

namespace tamsel::app {

struct DictationTarget {
  std::optional<std::int32_t> processIdentifier;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> displayName;  // the application's name as shown to the user
  bool operator==(const DictationTarget&) const = default;
};

}  // namespace tamsel::app
