#include "engine/packs/mods/mod_catalog.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace tamsel::engine::ModCatalog {
namespace {

void listFolder(const std::filesystem::path& folder, bool older, const std::map<std::string, std::string>& titles,
                std::vector<Entry>& entries) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return;
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (name.starts_with('.') || name == "active" || name == "older") continue;
    names.push_back(std::move(name));
  }
  std::ranges::sort(names);
  for (const auto& name : names) {
    const auto url = folder / name;
    auto base = ModBase::of(url);
    if (!base) continue;
    const auto title = titles.find(name);
    entries.push_back(Entry{older ? "older/" + name : name, title != titles.end() ? title->second : name,
                            std::move(*base), Entry::Local{url, older}, std::nullopt});
  }
}

}  // namespace

std::vector<Entry> local(const std::filesystem::path& root, const std::map<std::string, std::string>& titles) {
  std::vector<Entry> entries;
  listFolder(root, false, titles, entries);
  listFolder(root / "older", true, titles, entries);
  return entries;
}

std::vector<Entry> registry(const std::vector<MLXPackStore::Pack>& packs) {
  const auto runs = [](const MLXPackStore::Pack& pack, MLXPackStore::Runtime runtime) {
    return pack.runtime == MLXPackStore::name(runtime);
  };
  std::set<std::string, std::less<>> speechPacks;
  for (const auto& pack : packs)
    if (runs(pack, MLXPackStore::Runtime::mlx)) speechPacks.insert(pack.id);
  std::vector<Entry> entries;
  for (const auto& pack : packs)
    if (runs(pack, MLXPackStore::Runtime::mlxAdapter))
      entries.push_back(Entry{"registry:" + pack.id, pack.title(),
                              ModBase::of(pack.base, pack.baseWeightsSHA256, speechPacks), Entry::Registry{pack.id},
                              pack.sizeMB});
  return entries;
}

Listing listing(const std::vector<Entry>& local, const std::vector<Entry>& registry, const PackIdentity& identity) {
  std::set<std::string, std::less<>> onDisk;
  for (const auto& entry : local)
    if (const auto* place = std::get_if<Entry::Local>(&entry.place)) onDisk.insert(place->url.filename().string());
  Listing listing;
  for (const auto& entry : local) {
    const auto* place = std::get_if<Entry::Local>(&entry.place);
    if (!ModCompatibility::check(entry.base, identity).fits)
      listing.otherPacks.push_back(entry);
    else if (place != nullptr && place->older)
      listing.older.push_back(entry);
    else
      listing.mods.push_back(entry);
  }
  for (const auto& entry : registry) {
    const auto* place = std::get_if<Entry::Registry>(&entry.place);
    if (place != nullptr && onDisk.contains(place->id)) continue;
    (ModCompatibility::check(entry.base, identity).fits ? listing.downloads : listing.otherPacks).push_back(entry);
  }
  return listing;
}

}  // namespace tamsel::engine::ModCatalog
