#pragma once
// The windowing-policy identity: one line that fingerprints a scheduler's parameters together with
// the engine's fixed limits, so that a checkpoint made under another policy is not resumed.
#include <string>
#include <string_view>

#include "engine/file_transcription/window_scheduler.h"

namespace tamsel::engine::FileTranscription::WindowingPolicyIdentity {

// The link engine copies it into the engine build text it reports to clients.
inline constexpr std::string_view version = "tamsel-file-transcription/qwen3-two-tail/1";

// Twelve "name=value" lines, each ended by a line feed: the scheduler's five parameters, then the
// fixed minimum window, cursor timescale and the transcriber's and aligner's input and token limits.
// Floats in their shortest form with a digit after the point (20.0), integers in decimal.
std::string constants(const ASRWindowScheduler& scheduler);

// version + " sha256:" + the SHA-256 of version, a line feed and the constants text, in lowercase
// hexadecimal: 114 characters.
std::string identity(const ASRWindowScheduler& scheduler);

}  // namespace tamsel::engine::FileTranscription::WindowingPolicyIdentity
