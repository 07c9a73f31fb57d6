#pragma once
// WAV reading: RIFF/WAVE bytes to mono float32 samples and the rate written in the file.
// Accepts 16-bit integer PCM and 32-bit float with any channel count; channels are mixed to their
// mean and integers scaled so that -32768 is -1. Nothing is resampled: callers check the rate.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/audio/mel_error.h"
#include "platform/base/file.h"

namespace tamsel::engine {

struct WAVAudio {
  std::vector<float> samples;  // one value per sample frame, channels mixed down
  std::int64_t sampleRate;     // Hz, as written in the file (16000 without a "fmt " chunk)
};

// Parses a whole file held in memory. Never reads past `data`; a "data" chunk that claims more
// bytes than the buffer holds runs to the end of the buffer.
std::expected<WAVAudio, MelError> parseWAV(std::span<const std::uint8_t> data);

struct LoadWAVError {
  std::variant<platform::FileError, MelError> cause;
  std::string description() const;
};

// Reads the file at `path` whole and parses it; a read failure is passed on as it came.
std::expected<WAVAudio, LoadWAVError> loadWAV(const std::filesystem::path& path);

}  // namespace tamsel::engine
