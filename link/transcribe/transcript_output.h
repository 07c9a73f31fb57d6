#pragma once
// A finished file job's windows written as the transcript the user asked for: plain text (one line
// per window), or SubRip or WebVTT captions laid out from the windows' timed words (a window
// without words is spread over its range).
#include <optional>
#include <string>
#include <vector>

#include "engine/offline/offline_records.h"
#include "link/transcribe/transcribe_request.h"
#include "protocol/service/window_result.h"

namespace tamsel::link {

std::string transcriptText(const std::vector<protocol::WindowResult>& windows, TranscriptFormat format,
                           const std::optional<engine::CaptionLanguage>& language);

}  // namespace tamsel::link
