#include "engine/vocabulary/word_voice_folder.h"

#include <cstdint>
#include <span>
#include <string>

#include "engine/vocabulary/word_key.h"
#include "platform/os/crypto.h"

namespace tamsel::engine::vocabulary {

std::filesystem::path wordVoiceFolder(const std::filesystem::path& voiceRoot, std::string_view spelling) {
  const std::string lower = lowercased(spelling);
  const auto digest = platform::sha256(std::span(reinterpret_cast<const std::uint8_t*>(lower.data()), lower.size()));
  return voiceRoot / "words" / platform::hexText(std::span(digest).first(8));
}

}  // namespace tamsel::engine::vocabulary
