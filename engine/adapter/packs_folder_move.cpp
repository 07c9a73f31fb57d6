#include "engine/adapter/packs_folder_move.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace tamsel::engine::adapter::PacksFolderMove {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view chunkStore = ".chunks";

bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Renames `from` to the absent `to`; the error's text when it fails.
std::optional<std::string> renameFailure(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (!error) return std::nullopt;
  return error.message();
}

// A rename that failed because another start (Tamsel and a `Tamsel model` command at once) moved the
// place first: the old one is gone and the new one is there, which is then the one to use.
bool movedMeanwhile(const fs::path& from, const fs::path& to) { return !present(from) && present(to); }

// Renames the whole place `from` to the absent `to`, saying what became of it; false when the rename
// failed and `from` stays the one in use.
bool moveWhole(const fs::path& from, const fs::path& to, std::string_view what, std::string_view staying,
               const std::function<void(const std::string&)>& say) {
  const auto failure = renameFailure(from, to);
  if (!failure) {
    say("moved " + std::string(what) + " " + from.string() + " to " + to.string());
  } else if (movedMeanwhile(from, to)) {
    say(std::string(what) + " " + to.string() + " was moved in by another start");
  } else {
    say("could not move " + std::string(what) + " " + from.string() + " to " + to.string() + ": " + *failure + "; " +
        std::string(staying));
    return false;
  }
  return true;
}

struct Merge {
  int moved = 0;
  std::vector<std::string> kept;  // entries the new folder already holds, or that would not move
};

// Moves each entry of `from` that `to` lacks into `to`.
void mergeInto(const fs::path& from, const fs::path& to, Merge& merge, const std::string& prefix = "") {
  std::error_code error;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(from, error)) entries.push_back(entry.path());
  if (error) {
    merge.kept.push_back(prefix + "(unreadable: " + error.message() + ")");
    return;
  }
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    const fs::path target = to / entry.filename();
    if (prefix.empty() && name == chunkStore && isFolder(entry) && isFolder(target)) {
      mergeInto(entry, target, merge, name + "/");
    } else if (present(target)) {
      merge.kept.push_back(prefix + name);
    } else if (auto failure = renameFailure(entry, target)) {
      merge.kept.push_back(prefix + name + " (" + *failure + ")");
    } else {
      ++merge.moved;
    }
  }
}

// Removes `folder` only when it is empty.
void removeWhenEmpty(const fs::path& folder) {
  std::error_code error;
  if (isFolder(folder) && fs::is_empty(folder, error) && !error) fs::remove(folder, error);
}

}  // namespace

Places oldPlaces(const fs::path& support) {
  return {support / "mlx" / "packs", support / "mlx" / "draft-head.safetensors"};
}
Places newPlaces(const fs::path& support) { return {support / "packs", support / "draft-head.safetensors"}; }

Places settle(const fs::path& support, const Log& log) {
  const Places to = newPlaces(support);
  if (support.empty()) return to;
  const Places from = oldPlaces(support);
  Places used = to;
  const auto say = [&log](const std::string& line) {
    if (log) log("PACKS: " + line);
  };

  if (present(from.packsRoot)) {
    if (!present(to.packsRoot)) {
      if (!moveWhole(from.packsRoot, to.packsRoot, "the packs folder", "the packs stay in use where they are", say))
        used.packsRoot = from.packsRoot;
    } else if (!isFolder(to.packsRoot)) {
      used.packsRoot = from.packsRoot;
      say(to.packsRoot.string() + " is no folder; the packs stay in use in " + from.packsRoot.string());
    } else if (isFolder(from.packsRoot)) {
      Merge merge;
      mergeInto(from.packsRoot, to.packsRoot, merge);
      if (merge.moved > 0)
        say("moved " + std::to_string(merge.moved) + " entries of the older packs folder " + from.packsRoot.string() +
            " into " + to.packsRoot.string());
      std::ranges::sort(merge.kept);
      if (!merge.kept.empty())
        say(from.packsRoot.string() + " keeps " + joined(merge.kept) + ": " + to.packsRoot.string() +
            " holds its own, which is used");
      removeWhenEmpty(from.packsRoot / chunkStore);
      removeWhenEmpty(from.packsRoot);
    }
  }

  if (present(from.draftHead)) {
    if (present(to.draftHead)) {
      say(from.draftHead.string() + " stays where it is: " + to.draftHead.string() + " is used");
    } else if (!moveWhole(from.draftHead, to.draftHead, "the draft head", "it stays in use where it is", say)) {
      used.draftHead = from.draftHead;
    }
  }
  removeWhenEmpty(support / "mlx");
  return used;
}

std::optional<std::string> movedPath(std::string_view stored, const fs::path& oldRoot, const fs::path& packsRoot) {
  const fs::path path = fs::path(stored).lexically_normal();
  const fs::path relative = path.lexically_relative(oldRoot.lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  if (relative == ".") return packsRoot.string();
  return (packsRoot / relative).string();
}

}  // namespace tamsel::engine::adapter::PacksFolderMove
