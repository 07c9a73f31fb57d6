#pragma once
// Text that the input method sent and that reaches the log (its hello name and build, a refusal's
// message, a goodbye reason): another program's words, so they are bounded and cannot forge lines.
#include <cstddef>
#include <string>
#include <string_view>

namespace tamsel::app::bridge {

inline constexpr std::size_t peerTextLimit = 200;  // bytes, after escaping

// `text` with control characters (C0, DEL, C1) and bytes that are not UTF-8 escaped ("\n", "\t",
// "\r", "\xNN", "\u0085"), cut to at most `peerTextLimit` bytes without splitting a character or an
// escape.
std::string logSafePeerText(std::string_view text);

}  // namespace tamsel::app::bridge
