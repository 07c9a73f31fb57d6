#include "platform/audio_file/audio_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include <sndfile.h>

#include "platform/base/check.h"
#include "platform/base/file_move.h"

namespace tamsel::platform {

struct AudioFile::Handle {
  SNDFILE* file = nullptr;
  ~Handle() {
    if (file != nullptr) sf_close(file);
  }
};

AudioFile::AudioFile(std::unique_ptr<Handle> handle, std::filesystem::path path, AudioFormat format, std::int64_t frames)
    : handle_(std::move(handle)), path_(std::move(path)), format_(format), frames_(frames) {}
AudioFile::AudioFile(AudioFile&&) noexcept = default;
AudioFile& AudioFile::operator=(AudioFile&&) noexcept = default;
AudioFile::~AudioFile() = default;

std::expected<AudioFile, AudioFileError> AudioFile::open(const std::filesystem::path& path) {
  // A fifo or a device under an audio name would block the open or never end.
  std::error_code status;
  if (std::filesystem::exists(path, status) && !std::filesystem::is_regular_file(path, status)) {
    return std::unexpected(AudioFileError{"open", path, "not a regular file"});
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::unexpected(AudioFileError{"open", path, sf_strerror(nullptr)});
  auto handle = std::make_unique<Handle>();
  handle->file = file;
  if (info.channels < 1 || info.samplerate < 1) {
    return std::unexpected(AudioFileError{"open", path, "no channels or no sample rate"});
  }
  return AudioFile(std::move(handle), path, AudioFormat{static_cast<double>(info.samplerate), info.channels},
                   static_cast<std::int64_t>(info.frames));
}

std::expected<std::size_t, AudioFileError> AudioFile::read(std::span<float> out) {
  TAMSEL_CHECK(out.size() % static_cast<std::size_t>(format_.channels) == 0, "AudioFile.read: partial frame");
  const auto frames = static_cast<sf_count_t>(out.size() / static_cast<std::size_t>(format_.channels));
  const sf_count_t got = sf_readf_float(handle_->file, out.data(), frames);
  if (got < frames && sf_error(handle_->file) != SF_ERR_NO_ERROR) {
    return std::unexpected(AudioFileError{"read", path_, sf_strerror(handle_->file)});
  }
  return static_cast<std::size_t>(got);
}

std::expected<void, AudioFileError> AudioFile::rewind() {
  if (sf_seek(handle_->file, 0, SEEK_SET) < 0) return std::unexpected(AudioFileError{"seek", path_, sf_strerror(handle_->file)});
  return {};
}

std::expected<AudioData, AudioFileError> AudioFile::readAll(const std::filesystem::path& path) {
  auto file = open(path);
  if (!file) return std::unexpected(file.error());
  AudioData data{file->format(), {}};
  const auto channels = static_cast<std::size_t>(data.format.channels);
  // The frame count in the header is a hint (a pipe or a damaged header may lie): read to the end.
  std::vector<float> block(4096 * channels);
  for (;;) {
    auto got = file->read(block);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    data.samples.insert(data.samples.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*got * channels));
  }
  return data;
}

std::expected<void, AudioFileError> commitTemporaryFile(const std::filesystem::path& temporary,
                                                        const std::filesystem::path& path) {
  auto moved = moveFileIntoPlace(temporary, path);
  if (moved || (moved.error().step == "sync" && moved.error().path != temporary)) return {};  // the folder's sync is best effort
  const auto& error = moved.error();
  if (error.step == "sync") return std::unexpected(AudioFileError{"sync", temporary, error.code.message()});
  return std::unexpected(AudioFileError{"rename to " + path.string(), temporary, error.code.message()});
}

struct AudioFileWriter::Handle {
  SNDFILE* file = nullptr;
  std::filesystem::path path;
  std::filesystem::path temporary;
  AudioFormat format;
  AudioSampleEncoding encoding = AudioSampleEncoding::pcm16;
  std::vector<short> shorts;
  ~Handle() {
    if (file != nullptr) {
      sf_close(file);
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
    }
  }
};

AudioFileWriter::AudioFileWriter(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AudioFileWriter::AudioFileWriter(AudioFileWriter&&) noexcept = default;
AudioFileWriter& AudioFileWriter::operator=(AudioFileWriter&&) noexcept = default;
AudioFileWriter::~AudioFileWriter() = default;

std::expected<AudioFileWriter, AudioFileError> AudioFileWriter::create(const std::filesystem::path& path,
                                                                       AudioFormat format, AudioSampleEncoding encoding) {
  if (format.channels < 1 || format.sampleRate < 1 || format.sampleRate != std::floor(format.sampleRate)) {
    return std::unexpected(AudioFileError{"create", path, "a WAV file needs a whole sample rate and a channel"});
  }
  auto handle = std::make_unique<Handle>();
  handle->path = path;
  handle->temporary = temporaryPathBeside(path);
  handle->format = format;
  handle->encoding = encoding;
  SF_INFO info{};
  info.samplerate = static_cast<int>(format.sampleRate);
  info.channels = format.channels;
  info.format = SF_FORMAT_WAV | (encoding == AudioSampleEncoding::pcm16 ? SF_FORMAT_PCM_16 : SF_FORMAT_FLOAT);
  handle->file = sf_open(handle->temporary.c_str(), SFM_WRITE, &info);
  if (handle->file == nullptr) return std::unexpected(AudioFileError{"create", path, sf_strerror(nullptr)});
  // Plain RIFF chunks only: no PEAK chunk beside the float samples.
  sf_command(handle->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return AudioFileWriter(std::move(handle));
}

std::expected<void, AudioFileError> AudioFileWriter::write(std::span<const float> samples) {
  TAMSEL_CHECK(handle_ && handle_->file != nullptr, "AudioFileWriter.write after finish");
  const auto channels = static_cast<std::size_t>(handle_->format.channels);
  TAMSEL_CHECK(samples.size() % channels == 0, "AudioFileWriter.write: partial frame");
  const auto frames = static_cast<sf_count_t>(samples.size() / channels);
  sf_count_t written;
  if (handle_->encoding == AudioSampleEncoding::pcm16) {
    handle_->shorts.resize(samples.size());
    std::transform(samples.begin(), samples.end(), handle_->shorts.begin(), [](float x) {
      return static_cast<short>(std::clamp(std::lround(static_cast<double>(x) * 32768.0), -32768L, 32767L));
    });
    written = sf_writef_short(handle_->file, handle_->shorts.data(), frames);
  } else {
    written = sf_writef_float(handle_->file, samples.data(), frames);
  }
  if (written != frames) return std::unexpected(AudioFileError{"write", handle_->path, sf_strerror(handle_->file)});
  return {};
}

std::expected<void, AudioFileError> AudioFileWriter::finish() {
  TAMSEL_CHECK(handle_ && handle_->file != nullptr, "AudioFileWriter.finish twice");
  const int closed = sf_close(handle_->file);
  handle_->file = nullptr;
  std::error_code ignored;
  if (closed != 0) {
    std::filesystem::remove(handle_->temporary, ignored);
    return std::unexpected(AudioFileError{"write", handle_->path, sf_error_number(closed)});
  }
  auto committed = commitTemporaryFile(handle_->temporary, handle_->path);
  if (!committed) std::filesystem::remove(handle_->temporary, ignored);
  return committed;
}

std::expected<void, AudioFileError> writeWAV(const std::filesystem::path& path, const AudioData& data,
                                             AudioSampleEncoding encoding) {
  auto writer = AudioFileWriter::create(path, data.format, encoding);
  if (!writer) return std::unexpected(writer.error());
  if (auto wrote = writer->write(data.samples); !wrote) return wrote;
  return writer->finish();
}

}  // namespace tamsel::platform
