#pragma once
// Audio files through libsndfile: reading whatever it reads (WAV of any rate, channel count and
// sample format, AIFF, FLAC, Ogg, …) as interleaved float frames, and writing WAV files of 16-bit or
// float samples. Writing goes to a hidden temporary file beside the destination that is renamed over
// it only when the file is complete, so an interrupted write never leaves a half file under the name.
// Only regular files are read. Integer samples read as s / 32768 and write as round(x * 32768),
// clamped, so 16-bit values round-trip.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio_file/audio_file_error.h"
#include "platform/audio_file/audio_format.h"

namespace tamsel::platform {

// A whole file's samples, interleaved.
struct AudioData {
  AudioFormat format;
  std::vector<float> samples;  // frames() * format.channels values
  std::int64_t frames() const { return format.channels > 0 ? static_cast<std::int64_t>(samples.size()) / format.channels : 0; }
  double duration() const { return format.sampleRate > 0 ? static_cast<double>(frames()) / format.sampleRate : 0; }
};

// An audio file open for reading.
class AudioFile {
 public:
  static std::expected<AudioFile, AudioFileError> open(const std::filesystem::path& path);
  // The file read whole.
  static std::expected<AudioData, AudioFileError> readAll(const std::filesystem::path& path);

  AudioFile(AudioFile&&) noexcept;
  AudioFile& operator=(AudioFile&&) noexcept;
  ~AudioFile();

  AudioFormat format() const { return format_; }
  std::int64_t frames() const { return frames_; }
  double duration() const { return format_.sampleRate > 0 ? static_cast<double>(frames_) / format_.sampleRate : 0; }
  const std::filesystem::path& path() const { return path_; }

  // Reads the next frames into `out` (interleaved; its size a multiple of the channel count) and
  // answers how many frames it read: fewer than asked only at the end, 0 past it.
  std::expected<std::size_t, AudioFileError> read(std::span<float> out);
  // Back to the first frame.
  std::expected<void, AudioFileError> rewind();

 private:
  struct Handle;
  AudioFile(std::unique_ptr<Handle> handle, std::filesystem::path path, AudioFormat format, std::int64_t frames);
  std::unique_ptr<Handle> handle_;
  std::filesystem::path path_;
  AudioFormat format_;
  std::int64_t frames_ = 0;
};

enum class AudioSampleEncoding { pcm16, float32 };

// A WAV file being written. Nothing appears under the destination's name until finish() succeeds;
// a writer dropped before that removes its temporary file.
class AudioFileWriter {
 public:
  static std::expected<AudioFileWriter, AudioFileError> create(const std::filesystem::path& path, AudioFormat format,
                                                               AudioSampleEncoding encoding);
  AudioFileWriter(AudioFileWriter&&) noexcept;
  AudioFileWriter& operator=(AudioFileWriter&&) noexcept;
  ~AudioFileWriter();

  // Appends interleaved frames (the size a multiple of the channel count).
  std::expected<void, AudioFileError> write(std::span<const float> samples);
  // Completes the file, makes it durable and moves it under its name (replacing an older file).
  std::expected<void, AudioFileError> finish();

 private:
  struct Handle;
  explicit AudioFileWriter(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// Writes a whole WAV file through AudioFileWriter.
std::expected<void, AudioFileError> writeWAV(const std::filesystem::path& path, const AudioData& data,
                                             AudioSampleEncoding encoding);

// Moves a complete temporary file under its name durably: fsync the file, rename, fsync the folder.
std::expected<void, AudioFileError> commitTemporaryFile(const std::filesystem::path& temporary,
                                                        const std::filesystem::path& path);

}  // namespace tamsel::platform
