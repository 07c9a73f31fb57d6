#include "engine/file_transcription/model_requirements.h"

#include <algorithm>
#include <cctype>

namespace tamsel::engine::FileTranscription::ASRModelRequirement {
namespace {

std::string lowercased(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

ASRModelLanguageCapability transcriptionModelLanguageCapability() {
  ASRModelLanguageCapability capability{{}, true};
  for (const auto& [name, code] : qwen3Languages) capability.supportedLanguages.emplace_back(code);
  return capability;
}

std::optional<std::string> qwen3LanguageCode(std::string_view name) {
  const auto first = name.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  const std::string wanted = lowercased(name.substr(first, name.find_last_not_of(" \t") - first + 1));
  for (const auto& [entry, code] : qwen3Languages) {
    if (lowercased(entry) == wanted) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace tamsel::engine::FileTranscription::ASRModelRequirement
