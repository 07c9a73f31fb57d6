#pragma once
// Test support: a folder's files as a map of relative path → content, planted and read back whole, so
// that a test states a tree before and after in one literal each.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tamsel::platform::testing {

using FileTree = std::map<std::string, std::string>;

inline void plant(const std::filesystem::path& root, const FileTree& tree) {
  for (const auto& [path, content] : tree) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path) << content;
  }
}

// The regular files below `root` (links are not followed into).
inline FileTree treeOf(const std::filesystem::path& root) {
  FileTree tree;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    tree[std::filesystem::relative(entry.path(), root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return tree;
}

}  // namespace tamsel::platform::testing
