#pragma once
// What the screen's rule tests share: an AAC audio track of the title.
#include <optional>
#include <string>
#include <utility>

#include "player/media/stream_info.h"

namespace tamsel::player::screen::testing {

inline StreamInfo audio(int index, std::optional<std::string> language, std::optional<std::string> title = std::nullopt) {
  StreamInfo stream{.index = index, .kind = StreamInfo::Kind::audio, .codec = "aac"};
  stream.language = std::move(language);
  stream.title = std::move(title);
  return stream;
}

}  // namespace tamsel::player::screen::testing
