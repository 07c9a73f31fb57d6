#pragma once
// The sheets' temporary take files: a new recording ("tamsel-new-take-<UUID>.wav") and the voice
// sample's take ("tamsel-take.wav"). The shared temporary folder would let other users read a voice
// recording or plant a link under the fixed name, so they go to the private runtime folder
// ($XDG_RUNTIME_DIR/tamsel, 0700), written 0600 as a fresh file renamed over the name: whatever stood
// there (a link too) is replaced, never followed.
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "app/vocabulary/voice/vocabulary_voice.h"

namespace tamsel::app::vocabulary {

inline constexpr const char* voiceSampleTakeName = "tamsel-take.wav";
// "tamsel-new-take-<UUID>.wav", a new name each call.
std::string newTakeFileName();

// Writes `samples` as a 16 kHz WAV file named `name` in `folder` (the runtime folder when absent).
std::expected<std::filesystem::path, VoiceStoreError> writePrivateTake(std::span<const float> samples, const std::string& name,
                                                                       std::optional<std::filesystem::path> folder = std::nullopt);

}  // namespace tamsel::app::vocabulary
