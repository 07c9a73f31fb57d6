#pragma once
// The snapshot hook's header-preview line: for a list of language codes as the system's preferred
// languages would give them, the recognition languages seeded from them and the multilingual prompt
// header the engine would put before a dictation in those languages, as one line:
//   desktop [en, fr] → chosen [English, French] → header <text>
// The line's first word is the hook's stored form, which scripts compare across builds.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.h"

namespace tamsel::engine::adapter {
class QwenEngine;
}

namespace tamsel::app::snapshots {

// The request's value split at commas, empty pieces dropped, each piece trimmed of white space other
// than line breaks.
std::vector<std::string> preferredLanguageList(std::string_view value);

// The line for these lists and that header, line feed included.
std::string headerPreviewLine(const std::vector<std::string>& preferred, const std::vector<std::string>& chosen,
                              std::string_view header);

// Writes the line for `value` to `file` (atomically; a failed write is ignored) from the shared pool:
// the header is the engine's preview, or "no engine" without one. The engine reference is read by the
// caller, on the main thread; the engine lives as long as the process.
platform::async::Task<void> writeHeaderPreview(std::string value, std::filesystem::path file,
                                               engine::adapter::QwenEngine* engine);

}  // namespace tamsel::app::snapshots
