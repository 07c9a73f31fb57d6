#include "engine/adapter/packs_folder_move.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/base/place_move.h"

namespace tamsel::engine::adapter::PacksFolderMove {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view chunkStore = ".chunks";

using platform::entryPresent;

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
    } else if (entryPresent(target)) {
      merge.kept.push_back(prefix + name);
    } else if (auto failure = renameFailure(entry, target)) {
      merge.kept.push_back(prefix + name + " (" + *failure + ")");
    } else {
      ++merge.moved;
    }
  }
}

bool isLink(const fs::path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

// What the link at `link` names, as an absolute path (a relative one read from the link's folder).
fs::path linkTarget(const fs::path& link) {
  std::error_code error;
  const fs::path named = fs::read_symlink(link, error);
  if (error) return {};
  return named.is_absolute() ? named : (link.parent_path() / named).lexically_normal();
}

// Moves the link `from` (never what it names) to the absent `to`: a new link there to the same
// place, then the old one removed. False, and `from` stays in use, when the new link cannot be made.
bool moveLink(const fs::path& from, const fs::path& to, std::string_view what, const std::function<void(const std::string&)>& say) {
  const fs::path target = linkTarget(from);
  std::error_code error;
  if (!target.empty()) fs::create_symlink(target, to, error);
  if (target.empty() || error) {
    say("could not move the link " + from.string() + " to " + to.string() + ": " +
        (target.empty() ? std::string("it cannot be read") : error.message()) + "; " + std::string(what) +
        " stays in use through it");
    return false;
  }
  fs::remove(from, error);
  say("moved the link " + from.string() + " to " + to.string() + "; " + std::string(what) + " it names stays in " +
      target.string());
  return true;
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

  // An "mlx" that is a link names a place of the user's choosing: nothing behind it is moved, and
  // what it holds stays in use there unless the new place holds its own.
  if (const fs::path mlx = support / "mlx"; isLink(mlx)) {
    std::vector<std::string> inUse;
    if (entryPresent(from.packsRoot) && !entryPresent(to.packsRoot)) {
      used.packsRoot = from.packsRoot;
      inUse.push_back("the packs");
    }
    if (entryPresent(from.draftHead) && !entryPresent(to.draftHead)) {
      used.draftHead = from.draftHead;
      inUse.push_back("the draft head");
    }
    say(mlx.string() + " is a link to " + linkTarget(mlx).string() + "; nothing behind it is moved" +
        (inUse.empty() ? std::string() : ", and " + joined(inUse) + " there stay in use"));
    return used;
  }

  if (isLink(from.packsRoot)) {
    if (entryPresent(to.packsRoot)) {
      say(from.packsRoot.string() + " is a link to " + linkTarget(from.packsRoot).string() + "; nothing behind it is moved, and " +
          to.packsRoot.string() + " is used");
    } else if (!moveLink(from.packsRoot, to.packsRoot, "the packs folder", say)) {
      used.packsRoot = from.packsRoot;
    }
  } else if (entryPresent(from.packsRoot)) {
    if (!entryPresent(to.packsRoot)) {
      if (!platform::movePlace(from.packsRoot, to.packsRoot, "the packs folder", "the packs stay in use where they are", say))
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

  if (isLink(from.draftHead) && !entryPresent(to.draftHead)) {
    if (!moveLink(from.draftHead, to.draftHead, "the draft head", say)) used.draftHead = from.draftHead;
  } else if (entryPresent(from.draftHead)) {
    if (entryPresent(to.draftHead)) {
      say(from.draftHead.string() + " stays where it is: " + to.draftHead.string() + " is used");
    } else if (!platform::movePlace(from.draftHead, to.draftHead, "the draft head", "it stays in use where it is", say)) {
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
