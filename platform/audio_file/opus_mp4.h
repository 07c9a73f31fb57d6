#pragma once
// Opus in an MP4 container (FFmpeg: libavformat's MP4 muxer, libavcodec's libopus encoder), for
// recordings that leave the machine. Written through a temporary file and a rename like every file.
#include <expected>
#include <filesystem>
#include <span>

#include "platform/audio_file/audio_file_error.h"

namespace tamsel::platform {

struct OpusSettings {
  int sampleRate = 16000;  // one of Opus's rates: 8000, 12000, 16000, 24000, 48000
  int bitRate = 32000;     // bits per second
};

// Encodes mono samples at `settings.sampleRate` into an MP4 file at `path`.
std::expected<void, AudioFileError> writeOpusMP4(const std::filesystem::path& path, std::span<const float> samples,
                                                 OpusSettings settings = {});
// The same into `fd`, a regular file open for writing that the caller made (a private temporary
// file, say): written from its start and left open. `name` names it in errors.
std::expected<void, AudioFileError> writeOpusMP4(int fd, const std::filesystem::path& name,
                                                 std::span<const float> samples, OpusSettings settings = {});

}  // namespace tamsel::platform
