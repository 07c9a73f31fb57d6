#include "app/capture/sound_pack.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/tamsel_identity.h"
#include "engine/resources/resource_roots.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "platform/os/user_folders.h"

namespace tamsel::app::capture {

namespace {

struct EventNames {
  SoundEvent event;
  std::string_view raw;
  std::string_view title;
};
constexpr std::array<EventNames, 5> eventNames = {{{SoundEvent::recordingStarted, "recordingStarted", "Start"},
                                                   {SoundEvent::commit, "commit", "Insert"},
                                                   {SoundEvent::commitSubmit, "commitSubmit", "Insert and send"},
                                                   {SoundEvent::cancel, "cancel", "Cancel"},
                                                   {SoundEvent::startFailure, "startFailure", "Can't dictate"}}};

const EventNames& namesOf(SoundEvent event) { return eventNames[static_cast<std::size_t>(event)]; }

}  // namespace

std::string_view rawValue(SoundEvent event) { return namesOf(event).raw; }
std::string_view title(SoundEvent event) { return namesOf(event).title; }

std::optional<SoundEvent> soundEventNamed(std::string_view raw) {
  for (const auto& names : eventNames)
    if (names.raw == raw) return names.event;
  return std::nullopt;
}

std::optional<SoundPack> SoundPack::load(const std::filesystem::path& folder) {
  const auto text = platform::readFileText(folder / soundPackFileName, platform::file_limits::small);
  if (!text) return std::nullopt;
  const auto json = platform::parseJSON(*text);
  if (!json || !json->is_object()) return std::nullopt;
  SoundPack pack;
  pack.id = folder.filename().string();
  const auto name = json->find("name");
  pack.name = name != json->end() && name->is_string() ? name->get<std::string>() : pack.id;
  const auto order = json->find("order");
  if (order != json->end() && order->is_number()) {
    const double value = order->get<double>();
    pack.order = static_cast<int>(std::clamp(value, -1e9, 1e9));  // taken as an integer, towards zero
  }
  const auto sounds = json->find("sounds");
  if (sounds != json->end() && sounds->is_object()) {
    for (const auto& [key, file] : sounds->items()) {
      const auto event = soundEventNamed(key);
      if (!event || !file.is_string()) continue;
      const std::filesystem::path path = file.get<std::string>();
      pack.sounds[*event] = path.string().starts_with("/") ? path : folder / path;
    }
  }
  return pack;
}

std::vector<SoundPack> SoundPack::loadAll(const std::filesystem::path& folder) {
  std::vector<SoundPack> packs;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return packs;
  std::vector<std::filesystem::path> folders;
  for (const auto& entry : entries) folders.push_back(entry.path());
  std::sort(folders.begin(), folders.end());  // a listing's order is the file system's: fix it first
  for (const auto& candidate : folders)
    if (auto pack = load(candidate)) packs.push_back(std::move(*pack));
  std::stable_sort(packs.begin(), packs.end(), [](const SoundPack& a, const SoundPack& b) {
    return a.order != b.order ? a.order < b.order : a.name < b.name;
  });
  return packs;
}

std::optional<std::filesystem::path> bundledSoundPacksFolder() {
  for (const auto& root : engine::resourceRoots()) {
    std::error_code error;
    if (std::filesystem::is_directory(root / "SoundPacks", error)) return root / "SoundPacks";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> customSoundsFolder() {
  const auto data = platform::userDataFolder();
  if (!data) return std::nullopt;
  return *data / common::TamselIdentity::supportFolderName() / "Sounds";
}

}  // namespace tamsel::app::capture
