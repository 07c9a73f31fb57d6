#include "engine/audio/wav_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace tamsel::engine {
namespace {

std::uint16_t u16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// Four bytes equal to an ASCII tag; bytes outside ASCII match nothing.
bool tagIs(std::span<const std::uint8_t> d, std::size_t at, const char (&tag)[5]) {
  return std::memcmp(d.data() + at, tag, 4) == 0;
}

// Sums each frame's channels in channel order, then scales: the mean, with integers mapped to -1...1.
template <bool IsFloat>
void mixDown(std::span<const std::uint8_t> d, std::size_t at, std::uint16_t channels, float scale,
             std::vector<float>& out) {
  constexpr std::size_t bytesPerValue = IsFloat ? 4 : 2;
  for (float& sample : out) {
    float sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c, at += bytesPerValue) {
      if constexpr (IsFloat) {
        sum += std::bit_cast<float>(u32(d, at));
      } else {
        sum += static_cast<float>(static_cast<std::int16_t>(u16(d, at)));
      }
    }
    sample = sum * scale;
  }
}

}  // namespace

std::expected<WAVAudio, MelError> parseWAV(std::span<const std::uint8_t> data) {
  const std::size_t total = data.size();
  // 44 bytes is a bare canonical header with no sample: refused as well.
  if (total < 45) return std::unexpected(MelError::invalidWAV);
  if (!tagIs(data, 0, "RIFF") || !tagIs(data, 8, "WAVE")) return std::unexpected(MelError::invalidWAV);

  std::uint16_t formatCode = 1, channels = 1, bitsPerSample = 16;
  std::uint32_t sampleRate = 16000;
  std::size_t dataOffset = 44;
  std::uint64_t dataSize = total - 44;

  // 64-bit position: a chunk size near 4 GiB cannot wrap it, it only ends the walk.
  std::uint64_t p = 12;
  while (p < total - 8) {
    const std::uint32_t size = u32(data, p + 4);
    if (tagIs(data, p, "fmt ")) {
      // The fields run to 24 bytes past the chunk start; a cut-off chunk is not trusted.
      if (p + 24 > total) return std::unexpected(MelError::unsupportedFormat);
      formatCode = u16(data, p + 8);
      channels = u16(data, p + 10);
      sampleRate = u32(data, p + 12);
      bitsPerSample = u16(data, p + 22);
    } else if (tagIs(data, p, "data")) {
      dataOffset = p + 8;
      dataSize = size;
      break;
    }
    p += 8 + static_cast<std::uint64_t>(size);
    if (p % 2 == 1) p += 1;
  }

  const bool isFloat = formatCode == 3;
  if (isFloat ? bitsPerSample != 32 : bitsPerSample != 16) return std::unexpected(MelError::unsupportedFormat);
  if (channels == 0) return std::unexpected(MelError::unsupportedFormat);
  if (dataOffset > total) return std::unexpected(MelError::unsupportedFormat);

  const std::size_t usable = static_cast<std::size_t>(std::min<std::uint64_t>(total - dataOffset, dataSize));
  const std::size_t bytesPerValue = isFloat ? 4 : 2;
  const std::size_t frames = usable / bytesPerValue / channels;
  const float scale = isFloat ? 1.0f / static_cast<float>(channels)
                              : 1.0f / (static_cast<float>(channels) * 32768.0f);

  WAVAudio audio{std::vector<float>(frames), sampleRate};
  if (isFloat) {
    mixDown<true>(data, dataOffset, channels, scale, audio.samples);
  } else {
    mixDown<false>(data, dataOffset, channels, scale, audio.samples);
  }
  return audio;
}

std::string LoadWAVError::description() const {
  if (const auto* read = std::get_if<platform::FileError>(&cause)) return read->description();
  return engine::description(std::get<MelError>(cause));
}

std::expected<WAVAudio, LoadWAVError> loadWAV(const std::filesystem::path& path) {
  auto bytes = platform::readFileBytes(path, platform::file_limits::recording);
  if (!bytes) return std::unexpected(LoadWAVError{bytes.error()});
  auto audio = parseWAV(*bytes);
  if (!audio) return std::unexpected(LoadWAVError{audio.error()});
  return std::move(*audio);
}

}  // namespace tamsel::engine
