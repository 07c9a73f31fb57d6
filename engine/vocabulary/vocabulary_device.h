#pragma once
// This machine's device id for the vocabulary's per-device dictation counts: 12 lower-case
// hexadecimal digits kept in "vocabulary/vocabulary-device-id.txt" of the app-group container, the
// bare id without a line end. Stable once written; never rewritten.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::engine::vocabulary {

struct VocabularyDevice {
  static constexpr std::string_view fileName = "vocabulary-device-id.txt";  // in the container's vocabulary folder

  // The id the file holds (trimmed; a file of 12 characters is taken as it is), else a fresh one
  // written there when no file exists; then what the file holds, or the fresh id when it cannot be
  // read. Never fails.
  static std::string id(const std::filesystem::path& file);
  // id(at:) for the app group's container; none without a container.
  static std::optional<std::string> idForAppGroup(std::string_view appGroup);
};

}  // namespace tamsel::engine::vocabulary
