#pragma once
// FFmpeg's custom I/O over a file descriptor the caller owns (so that no path is opened twice).
#include <cstdint>

namespace tamsel::platform {

// The AVIOContext seek callback: opaque points at the descriptor; AVSEEK_SIZE asks for its size.
std::int64_t seekDescriptor(void* opaque, std::int64_t offset, int whence);

}  // namespace tamsel::platform
