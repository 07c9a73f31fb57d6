#pragma once
// PacksFolderMove: the packs and the draft head once sat in an "mlx" folder of the support folder; they
// now sit in it directly (<support>/packs, <support>/draft-head.safetensors). settle() moves what an
// older start left, once, before anything opens a pack; it never deletes a file.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::engine::adapter::PacksFolderMove {

using Log = std::function<void(const std::string&)>;

struct Places {
  std::filesystem::path packsRoot;
  std::filesystem::path draftHead;
  bool operator==(const Places&) const = default;
};

Places oldPlaces(const std::filesystem::path& support);  // <support>/mlx/packs, <support>/mlx/draft-head.safetensors
Places newPlaces(const std::filesystem::path& support);

// Moves the old places into the new ones and returns the places to use:
// - only the old one: renamed to the new one;
// - both: the new one wins; each entry of the old packs folder that the new one lacks is renamed into
//   it (the chunk store ".chunks" chunk by chunk: a chunk's name is its content's hash), and what the new
//   one already holds stays in the old folder, named in a log line;
// - a rename of a whole place that fails, or a new place that is no folder: the old place stays in use,
//   logged with the reason;
// - neither, or only the new one: nothing to do.
// What lies behind a link is never moved: an "mlx" that is a link is left as it is and what it holds
// used where the new places are absent; an old place that is a link has its link moved (a new link
// to the same place, absolute), or, where the new place is there, stays as it is. The log says which.
// An "mlx" folder left empty is removed.
Places settle(const std::filesystem::path& support, const Log& log);

// `stored` said under `packsRoot` when it lies under `oldRoot` (the folder itself or inside it); none
// when it lies elsewhere.
std::optional<std::string> movedPath(std::string_view stored, const std::filesystem::path& oldRoot,
                                     const std::filesystem::path& packsRoot);

}  // namespace tamsel::engine::adapter::PacksFolderMove
