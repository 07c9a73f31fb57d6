#include "app/reports/views/take_waveform.h"

#include <algorithm>
#include <cmath>

#include "platform/audio_file/audio_file.h"

namespace tamsel::app::reports_views::TakeWaveform {

std::vector<float> bars(std::span<const float> s, std::size_t count) {
  if (s.empty() || count == 0) return std::vector<float>(count, placeholder);
  const std::size_t n = s.size();
  const std::size_t step = std::max<std::size_t>(1, n / count);
  std::vector<float> levels(count, 0.0f);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t lo = std::min(i * step, n), hi = std::min(lo + step, n);
    if (lo >= hi) continue;
    float sum = 0;
    for (std::size_t k = lo; k < hi; ++k) sum += s[k] * s[k];
    levels[i] = std::sqrt(sum / static_cast<float>(hi - lo));
  }
  const float norm = std::max(*std::ranges::max_element(levels), 0.0001f);
  for (float& level : levels) level = std::max(level / norm, 0.12f);
  return levels;
}

std::vector<float> bars(const std::filesystem::path& wav, std::size_t count) {
  auto data = platform::AudioFile::readAll(wav);
  if (!data || data->format.channels <= 0) return std::vector<float>(count, placeholder);
  const int channels = data->format.channels;
  std::vector<float> mono(static_cast<std::size_t>(data->frames()));
  for (std::size_t f = 0; f < mono.size(); ++f) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += data->samples[f * channels + c];
    mono[f] = sum / static_cast<float>(channels);
  }
  return bars(mono, count);
}

}  // namespace tamsel::app::reports_views::TakeWaveform
