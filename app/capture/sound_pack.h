#pragma once
// The dictation cues: the five moments that have a sound, and the sound packs shipped in the
// installation's share folder ("SoundPacks/<id>/pack.json": "name", "order" and "sounds", a map
// from a moment's raw value to a file, absolute when it begins with "/", else in the pack folder).
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::app::capture {

enum class SoundEvent { recordingStarted, commit, commitSubmit, cancel, startFailure };

inline constexpr std::array<SoundEvent, 5> allSoundEvents = {SoundEvent::recordingStarted, SoundEvent::commit,
                                                             SoundEvent::commitSubmit, SoundEvent::cancel,
                                                             SoundEvent::startFailure};
// The raw value: names files and pack keys, never localised ("commitSubmit").
std::string_view rawValue(SoundEvent event);
std::optional<SoundEvent> soundEventNamed(std::string_view raw);
// The English title of the settings ("Insert and send").
std::string_view title(SoundEvent event);

struct SoundPack {
  std::string id;    // the folder's name
  std::string name;  // "name", else the folder's name
  int order = 100;   // "order", else 100
  std::map<SoundEvent, std::filesystem::path> sounds;  // a moment may be missing
  bool operator==(const SoundPack&) const = default;

  // A pack folder; none without a readable "pack.json" holding an object.
  static std::optional<SoundPack> load(const std::filesystem::path& folder);
  // Every pack folder directly inside `folder`, by order, ties by name (plain string order); none
  // when the folder cannot be listed.
  static std::vector<SoundPack> loadAll(const std::filesystem::path& folder);
};

inline constexpr std::string_view soundPackFileName = "pack.json";
// "SoundPacks" in the installation's share folder (<program>/../share/tamsel), when it exists.
std::optional<std::filesystem::path> bundledSoundPacksFolder();
// The user's own cue files: <data folder>/<support folder name>/Sounds (not made here).
std::optional<std::filesystem::path> customSoundsFolder();

}  // namespace tamsel::app::capture
