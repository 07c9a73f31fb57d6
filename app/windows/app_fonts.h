#pragma once
// The application's own symbol font, "bee-symbols.ttf" in the share folder, registered for this
// process. A missing file is skipped; a failed registration is ignored.
#include <filesystem>

namespace tamsel::app::windows {

inline constexpr const char* symbolFontFile = "bee-symbols.ttf";
// True when the font was registered.
bool registerSymbolFont(const std::filesystem::path& shareFolder);

}  // namespace tamsel::app::windows
