#pragma once
// Test support: the paths of the checkout and of the build folder, found at run time from the running
// program's own location: the nearest folder above it that holds CMakeCache.txt is the build folder,
// and that cache names the checkout. No compile definition carries either folder, so a test's objects
// are the same in every clone and the compiler cache serves them across folders; a test program run by
// hand from any working folder finds them as under ctest.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace tamsel::platform::testing {

namespace detail {

struct BuildFolders {
  std::filesystem::path source;
  std::filesystem::path build;
};

inline BuildFolders findBuildFolders() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw std::runtime_error("build folders: /proc/self/exe unreadable: " + error.message());
  for (auto folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
    std::ifstream cache(folder / "CMakeCache.txt");
    if (cache) {
      constexpr std::string_view key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
      for (std::string line; std::getline(cache, line);) {
        if (line.starts_with(key)) return {line.substr(key.size()), folder};
      }
      throw std::runtime_error("build folders: no CMAKE_HOME_DIRECTORY in " + (folder / "CMakeCache.txt").string());
    }
    if (folder == folder.root_path()) break;
  }
  throw std::runtime_error("build folders: no CMakeCache.txt above " + program.string());
}

inline const BuildFolders& buildFolders() {
  static const BuildFolders folders = findBuildFolders();
  return folders;
}

inline std::string under(const std::filesystem::path& folder, std::string_view relative) {
  return relative.empty() ? folder.string() : (folder / relative).string();
}

}  // namespace detail

// `relative` inside the checkout (sourcePath("fuzz/corpus/swipe_pack")); the checkout itself when empty.
inline std::string sourcePath(std::string_view relative = {}) {
  return detail::under(detail::buildFolders().source, relative);
}

// `relative` inside the build folder (a test's helper program, a file the build writes); the build
// folder itself when empty. The build passes its programs' paths relative to it.
inline std::string buildPath(std::string_view relative = {}) {
  return detail::under(detail::buildFolders().build, relative);
}

}  // namespace tamsel::platform::testing
