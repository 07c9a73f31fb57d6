#pragma once
// TakeWaveform: a recording reduced to `count` bar heights: the RMS level of each of `count` equal
// segments (the last few samples that do not fill a segment are not looked at), divided by the
// loudest level (at least 0.0001) and raised to at least 0.12. A file that cannot be read, or holds
// no samples, gives `count` placeholder bars of height 2. Several channels are mixed to mono.
#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

namespace tamsel::app::reports_views::TakeWaveform {

inline constexpr float placeholder = 2;
std::vector<float> bars(const std::filesystem::path& wav, std::size_t count);
// The same over mono samples (empty: the placeholder bars).
std::vector<float> bars(std::span<const float> samples, std::size_t count);

}  // namespace tamsel::app::reports_views::TakeWaveform
