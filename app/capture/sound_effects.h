#pragma once
// Plays the dictation cues from the chosen sound pack or the user's own files, and imports and
// resets those files. A cue file is decoded once and kept as a clip ("sound ID") with its duration,
// so a cue starts at once when a key is pressed; import and reset forget the moment's file in both
// caches. The pack catalogue is given at construction (read once from the share folder).
//
// Threads: main thread only (the caches have no lock). Playback streams finish on the output's
// own thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/sound_pack.h"
#include "platform/audio_file/audio_file.h"
#include "platform/audio_output/audio_output.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::capture {

class SoundEffects {
 public:
  static constexpr std::string_view packKey = "audio.soundPack";  // in the app-group suite
  static constexpr std::string_view defaultPackID = "Keyboards";
  static constexpr std::string_view customPackID = "custom";  // the user's files, "Keyboards" filling the rest
  static constexpr double importLimit = 5.0;                   // seconds; exactly 5.0 is accepted

  struct ImportError {
    enum class Kind { tooLong, unreadable, fileSystem };
    Kind kind = Kind::unreadable;
    double seconds = 0;   // tooLong: the file's length
    std::string detail;   // fileSystem: what failed
    static ImportError tooLong(double seconds) { return {Kind::tooLong, seconds, {}}; }
    static ImportError unreadable() { return {Kind::unreadable, 0, {}}; }
    static ImportError fileSystem(std::string detail) { return {Kind::fileSystem, 0, std::move(detail)}; }
    // "That sound is 8 seconds long. Pick one under 5 seconds." / "Tamsel can't read that file as audio."
    std::string description() const;
  };

  // The unified-logging lines of category "SoundEffects": errors and default-level lines.
  struct Log {
    std::function<void(std::string_view)> error;
    std::function<void(std::string_view)> info;
  };

  SoundEffects(std::vector<SoundPack> packs, std::filesystem::path customFolder, platform::UserDefaults& defaults,
               platform::AudioOutput& output, Log log);
  ~SoundEffects();

  // Each plays its moment from the chosen pack; the start cue answers its duration (0: nothing played).
  double playRecordingStarted();
  void playCommit();
  void playCommitSubmit();
  void playCancel();
  void playStartFailure();
  // The moment from `packID` instead of the chosen pack.
  double preview(SoundEvent event, std::string_view packID);

  const std::vector<SoundPack>& bundled() const { return packs_; }
  const SoundPack* bundled(std::string_view id) const;
  // "audio.soundPack": "custom" as it stands, a pack that exists, else "Keyboards".
  std::string selectedPackID() const;
  std::optional<std::filesystem::path> url(SoundEvent event, std::string_view packID) const;
  std::optional<std::filesystem::path> customURL(SoundEvent event) const;
  const std::filesystem::path& customFolder() const { return customFolder_; }

  // Converts `source` to 16-bit WAV as the moment's user file. The old file is replaced only once
  // the new one is complete; a failed write leaves no temporary file.
  std::expected<void, ImportError> importCustom(const std::filesystem::path& source, SoundEvent event);
  void resetCustom(SoundEvent event);

 private:
  double play(SoundEvent event, std::string_view packID);
  std::optional<std::uint32_t> soundID(const std::filesystem::path& file);
  double duration(const std::filesystem::path& file);
  void forget(const std::filesystem::path& file);
  std::filesystem::path customPath(SoundEvent event) const;

  struct Playing {
    std::unique_ptr<platform::PlaybackStream> stream;
    std::shared_ptr<std::atomic<bool>> over;
  };

  std::vector<SoundPack> packs_;
  std::filesystem::path customFolder_;
  platform::UserDefaults& defaults_;
  platform::AudioOutput& output_;
  Log log_;
  std::map<std::filesystem::path, std::uint32_t> soundIDs_;
  std::map<std::uint32_t, platform::AudioData> clips_;
  std::map<std::filesystem::path, double> durations_;
  std::uint32_t nextSoundID_ = 1;
  std::vector<Playing> playing_;  // cues still sounding; finished ones go at the next play
};

}  // namespace tamsel::app::capture
