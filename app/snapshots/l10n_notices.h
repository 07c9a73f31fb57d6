#pragma once
// The capture tour's "notices.json", which whoever runs the tour writes: a JSON array of notice
// texts, cut into pages of eight bubbles (only the last page shorter).
#include <cstddef>
#include <string_view>
#include <vector>
#include <string>

namespace tamsel::app::snapshots::L10nCapture {

inline constexpr std::size_t noticesPerPage = 8;

// The pages of the file's text; none when it is no array of strings (or an empty one).
std::vector<std::vector<std::string>> noticePagesOf(std::string_view json);

}  // namespace tamsel::app::snapshots::L10nCapture
