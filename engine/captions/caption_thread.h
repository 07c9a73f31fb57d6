#pragma once
// The thread a caption run works on: detached, named (at most 15 characters show) and with a stack of
// its own size, since the recogniser's work runs deep on it.
#include <cstddef>
#include <functional>
#include <string>

namespace tamsel::engine {

inline constexpr std::size_t kCaptionThreadStack = 8 * 1024 * 1024;

// Starts `body` on a new detached thread; a thread that cannot be started stops the process.
void startCaptionThread(const std::string& name, std::function<void()> body,
                        std::size_t stackBytes = kCaptionThreadStack);

}  // namespace tamsel::engine
