#pragma once
// Moving what an older start left at an older place to the place now in use, once, saying in a line
// what became of it. Two starts at once (Tamsel and a `Tamsel model` command) may race for it: the one
// that loses finds the move made and says so.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tamsel::platform {

// An entry at `path`, a link counted as itself (one that names nothing too).
bool entryPresent(const std::filesystem::path& path);

// Renames `from` to the absent `to` and says "moved <what> <from> to <to>", or that another start
// moved it in meanwhile; true then, `to` being the one to use. False when the rename failed: the line
// names the error and ends with `staying` (what stays in use where), and `from` stays the one in use.
bool movePlace(const std::filesystem::path& from, const std::filesystem::path& to, std::string_view what,
               std::string_view staying, const std::function<void(const std::string&)>& say);

}  // namespace tamsel::platform
