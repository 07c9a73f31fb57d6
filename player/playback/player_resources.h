#pragma once
// The player's own resource folder: "TamselPlayer" inside the first resource root that holds it
// (the installation's share folders, then the program's folder).
#include <filesystem>
#include <optional>
#include <vector>

namespace tamsel::player {

// The folder in the first of `roots` that holds it; a program installed without it stops with
// "unable to find bundle named TamselPlayer_TamselPlayer" (a packaging fault, not a run-time condition).
std::filesystem::path playerResourcesIn(const std::vector<std::filesystem::path>& roots);
// playerResourcesIn(the resource roots), found once, on first use.
const std::filesystem::path& playerResources();

}  // namespace tamsel::player
