#pragma once
// Where the engine finds the data files it ships with (filterbanks, dictionaries).
#include <filesystem>
#include <vector>

namespace tamsel::engine {

// The installation's data folders (platform::shareFolders), then the program's folder; none when the
// program's path is unknown.
std::vector<std::filesystem::path> resourceRoots();

}  // namespace tamsel::engine
