#pragma once
// Audio that a file job names by an absolute path on this machine: checked when the job is
// submitted, decoded once into the job's "audio.f32" (16 kHz mono float32 little-endian), and read
// back in pieces while the job runs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tamsel::link {

struct PathAudioError {
  enum class Kind { notAbsolute, unreadable, noAudio, readerFailed, file };
  Kind kind;
  std::string path;
  std::string reason;  // unreadable, readerFailed; the whole text for a file-system failure
  std::string description() const;
};

namespace PathAudio {

// The path is absolute and readable by this process.
std::expected<void, PathAudioError> check(const std::string& path);
// Decodes the file into `destination` by way of "<destination>.partial", which replaces the
// destination only once complete; returns the number of samples written.
std::expected<std::int64_t, PathAudioError> decode(const std::string& path, const std::filesystem::path& destination);
// Up to `count` samples from sample `from`; none at or past the end.
std::expected<std::vector<float>, PathAudioError> read(const std::filesystem::path& file, std::int64_t from,
                                                       std::int64_t count);

}  // namespace PathAudio
}  // namespace tamsel::link
