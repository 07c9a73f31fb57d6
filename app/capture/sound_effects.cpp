#include "app/capture/sound_effects.h"
#include "platform/base/private_files.h"

#include <cmath>
#include <system_error>

namespace tamsel::app::capture {

std::string SoundEffects::ImportError::description() const {
  switch (kind) {
    case Kind::tooLong:
      return "That sound is " + std::to_string(std::llround(seconds)) + " seconds long. Pick one under " +
             std::to_string(static_cast<long long>(importLimit)) + " seconds.";
    case Kind::unreadable:
      return "Tamsel can't read that file as audio.";
    case Kind::fileSystem:
      return detail;
  }
  return detail;
}

SoundEffects::SoundEffects(std::vector<SoundPack> packs, std::filesystem::path customFolder, platform::UserDefaults& defaults,
                           platform::AudioOutput& output, Log log)
    : packs_(std::move(packs)), customFolder_(std::move(customFolder)), defaults_(defaults), output_(output), log_(std::move(log)) {}

SoundEffects::~SoundEffects() = default;

double SoundEffects::playRecordingStarted() { return play(SoundEvent::recordingStarted, selectedPackID()); }
void SoundEffects::playCommit() { play(SoundEvent::commit, selectedPackID()); }
void SoundEffects::playCommitSubmit() { play(SoundEvent::commitSubmit, selectedPackID()); }
void SoundEffects::playCancel() { play(SoundEvent::cancel, selectedPackID()); }
void SoundEffects::playStartFailure() { play(SoundEvent::startFailure, selectedPackID()); }
double SoundEffects::preview(SoundEvent event, std::string_view packID) { return play(event, packID); }

const SoundPack* SoundEffects::bundled(std::string_view id) const {
  for (const auto& pack : packs_)
    if (pack.id == id) return &pack;
  return nullptr;
}

std::string SoundEffects::selectedPackID() const {
  const auto chosen = defaults_.stringForKey(packKey);
  if (!chosen) return std::string(defaultPackID);
  if (*chosen == customPackID || bundled(*chosen) != nullptr) return *chosen;
  return std::string(defaultPackID);
}

std::filesystem::path SoundEffects::customPath(SoundEvent event) const {
  return customFolder_ / (std::string(rawValue(event)) + ".wav");
}

std::optional<std::filesystem::path> SoundEffects::customURL(SoundEvent event) const {
  auto path = customPath(event);
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> SoundEffects::url(SoundEvent event, std::string_view packID) const {
  const SoundPack* pack;
  if (packID == customPackID) {
    if (auto own = customURL(event)) return own;
    pack = bundled(defaultPackID);
  } else {
    pack = bundled(packID);
    if (pack == nullptr) pack = bundled(defaultPackID);
  }
  if (pack == nullptr) return std::nullopt;
  const auto cue = pack->sounds.find(event);  // a pack without the moment is silent for it
  if (cue == pack->sounds.end()) return std::nullopt;
  return cue->second;
}

double SoundEffects::play(SoundEvent event, std::string_view packID) {
  std::erase_if(playing_, [](const Playing& playing) { return playing.over->load(); });
  const auto file = url(event, packID);
  if (!file) return 0;
  const auto id = soundID(*file);
  if (!id) return 0;
  auto over = std::make_shared<std::atomic<bool>>(false);
  auto stream = platform::play(output_, clips_.at(*id), "Sound cue", [over](bool) { over->store(true); });
  if (stream) {
    playing_.push_back({std::move(*stream), std::move(over)});
  } else if (log_.error) {
    log_.error("play " + file->string() + ": " + stream.error().description());
  }
  return duration(*file);
}

std::optional<std::uint32_t> SoundEffects::soundID(const std::filesystem::path& file) {
  if (auto it = soundIDs_.find(file); it != soundIDs_.end()) return it->second;
  auto clip = platform::AudioFile::readAll(file);
  if (!clip || clip->frames() < 1) {
    // Refusals are not cached: the next attempt tries (and logs) again.
    if (log_.error) log_.error("AudioServicesCreateSystemSoundID failed (-1) for " + file.string());
    return std::nullopt;
  }
  const auto id = nextSoundID_++;
  clips_.emplace(id, std::move(*clip));
  soundIDs_.emplace(file, id);
  return id;
}

double SoundEffects::duration(const std::filesystem::path& file) {
  if (auto it = durations_.find(file); it != durations_.end()) return it->second;
  auto opened = platform::AudioFile::open(file);
  const double seconds = opened ? opened->duration() : 0;
  durations_.emplace(file, seconds);
  return seconds;
}

void SoundEffects::forget(const std::filesystem::path& file) {
  if (auto it = soundIDs_.find(file); it != soundIDs_.end()) {
    clips_.erase(it->second);
    soundIDs_.erase(it);
  }
  durations_.erase(file);
}

std::expected<void, SoundEffects::ImportError> SoundEffects::importCustom(const std::filesystem::path& source,
                                                                          SoundEvent event) {
  auto file = platform::AudioFile::open(source);
  if (!file) return std::unexpected(ImportError::unreadable());
  const auto format = file->format();
  const auto frames = file->frames();
  if (frames < 1 || !(format.sampleRate > 0)) return std::unexpected(ImportError::unreadable());
  const double seconds = static_cast<double>(frames) / format.sampleRate;
  if (seconds > importLimit) return std::unexpected(ImportError::tooLong(seconds));
  std::vector<float> samples(static_cast<std::size_t>(frames) * static_cast<std::size_t>(format.channels));
  const auto read = file->read(samples);
  if (!read || static_cast<std::int64_t>(*read) != frames) return std::unexpected(ImportError::unreadable());

  // Made as the support folder's other folders are: this user's alone.
  if (auto made = platform::makePrivateFolder(customFolder_); !made)
    return std::unexpected(ImportError::fileSystem(made.error().description()));
  // The writer fills a hidden file beside the destination and renames it over the old file only
  // when complete; on any failure it removes that file.
  const auto destination = customPath(event);
  auto writer = platform::AudioFileWriter::create(destination, format, platform::AudioSampleEncoding::pcm16);
  if (!writer) return std::unexpected(ImportError::fileSystem(writer.error().description()));
  if (auto wrote = writer->write(samples); !wrote)
    return std::unexpected(ImportError::fileSystem(wrote.error().description()));
  forget(destination);
  if (auto finished = writer->finish(); !finished)
    return std::unexpected(ImportError::fileSystem(finished.error().description()));
  if (log_.info)
    log_.info("Custom sound for " + std::string(rawValue(event)) + " from " + source.filename().string());
  return {};
}

void SoundEffects::resetCustom(SoundEvent event) {
  const auto path = customPath(event);
  forget(path);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace tamsel::app::capture
