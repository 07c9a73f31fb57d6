#pragma once
// The compressed path of the video feed: packets handed to a renderer that decodes them itself.
// No renderer here decodes compressed samples, so every stream is declined and the engine builds
// the decoded output; the HDR records such a renderer would be described with are in
// hdr_description.h.
#include <memory>

#include "player/playback/feed_output.h"
#include "player/playback/stream_parameters.h"

namespace tamsel::player {

// Always none on this platform: the stream goes to DecodedVideo.
inline std::unique_ptr<FeedOutput> makePassthroughVideo(const StreamParameters&) { return nullptr; }

}  // namespace tamsel::player
