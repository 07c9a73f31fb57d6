#pragma once
// The FFmpeg-free description of one container stream (player/media's StreamInfo), filled from the
// stream's disposition, metadata and codec parameters, and its Dolby Vision configuration record.
#include <cstdint>
#include <optional>
#include <span>

#include "player/media/stream_info.h"

struct AVStream;

namespace tamsel::player {

StreamInfo describeStream(const AVStream& stream);

// The stream's Dolby Vision configuration record: absent without one, malformed when present but
// unusable.
std::optional<DolbyVisionMetadata> readDolbyVision(const AVStream& stream);
// The same from the record's bytes (`present`: the record exists, even if it holds no bytes).
std::optional<DolbyVisionMetadata> dolbyVisionFromRecord(bool present, std::span<const std::uint8_t> bytes);

}  // namespace tamsel::player
