#pragma once
// ModCatalog: the mods (decoder adapters) found in a mods folder and offered by the registry, and their
// listing for one loaded pack: mods that fit, older ones that fit, downloads that fit and are not on
// disk yet, and mods made for another pack. Every call reads the disk again; nothing is kept.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/pack_format/mod_base.h"
#include "engine/pack_format/pack_identity.h"
#include "engine/packs/registry/pack_documents.h"

namespace tamsel::engine::ModCatalog {

struct Entry {
  // A mod on disk, and whether it lies in the mods folder's "older" folder.
  struct Local {
    std::filesystem::path url;
    bool older = false;
    bool operator==(const Local&) const = default;
  };
  // A mod the registry offers, by its registry pack id.
  struct Registry {
    std::string id;
    bool operator==(const Registry&) const = default;
  };
  using Place = std::variant<Local, Registry>;

  std::string id;     // the folder's name ("older/<name>" in "older"), or "registry:<pack id>"
  std::string title;  // what menus show
  ModBase base;
  Place place;
  std::optional<int64_t> sizeMB;  // registry entries: the download's size
  bool operator==(const Entry&) const = default;
};

struct Listing {
  std::vector<Entry> mods;        // local mods that fit the loaded pack
  std::vector<Entry> older;       // local mods of "older" that fit
  std::vector<Entry> downloads;   // registry mods that fit and are not on disk
  std::vector<Entry> otherPacks;  // refused: local ones first, then registry ones
  bool operator==(const Listing&) const = default;
};

// The mods of `root` then of root/"older", each folder's names sorted (hidden names, "active" and
// "older" skipped). A name whose base cannot be read (ModBase::of) gives no entry; an unreadable
// folder gives none. `titles` (registry titles by pack id) names a folder that has one.
std::vector<Entry> local(const std::filesystem::path& root, const std::map<std::string, std::string>& titles);

// One entry per "mlx-adapter" pack, in registry order, its base judged against the "mlx" packs' ids.
std::vector<Entry> registry(const std::vector<MLXPackStore::Pack>& packs);

// The entries sorted by their verdict on `identity`; a registry entry whose pack id names a local
// mod's folder (in either folder) is left out, being on disk already.
Listing listing(const std::vector<Entry>& local, const std::vector<Entry>& registry, const PackIdentity& identity);

}  // namespace tamsel::engine::ModCatalog
