#pragma once
// Random-access byte sources that every demuxer of the player reads through: the protocol, the
// reader tag that charges a read to its consumer, a local file and a body held in memory. Lives in
// player/media so that the engine, the captions and the session's resume store share it without FFmpeg.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::player {

// Who is reading; the key of per-reader traffic statistics. Coded as its raw text.
enum class ByteReader { playback, captions, thumbnails, probe, other };
inline constexpr ByteReader kAllByteReaders[] = {ByteReader::playback, ByteReader::captions, ByteReader::thumbnails,
                                                 ByteReader::probe, ByteReader::other};
std::string_view name(ByteReader reader);
std::optional<ByteReader> parseByteReader(std::string_view text);

// A failed read or open: the POSIX error number (EIO when the system gave none we know), and for a
// source that is not a local file (a server's answer) what went wrong in its own words.
struct ByteSourceError {
  int code = 0;
  std::string source{};  // the source's name
  std::string detail{};  // when given, shown in place of the system's message for `code`
  bool operator==(const ByteSourceError&) const = default;

  // "<name>: <detail, or the system message>"
  std::string description() const;
};

// Reads fill the buffer unless the data ends first, return 0 at or past the end and for an empty
// buffer, never depend on a shared position, and are safe from several threads at once.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::string name() const = 0;
  virtual std::optional<std::int64_t> size() const = 0;
  virtual std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) = 0;
};

// A source that keeps per-reader accounting; its plain read is charged to `other`.
class ReaderTaggedSource : public ByteSource {
 public:
  virtual std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into,
                                                           ByteReader reader) = 0;
  using ByteSource::read;
};

class FileByteSource final : public ByteSource {
 public:
  // Opens read-only; fails with the open's or the status call's errno.
  static std::expected<FileByteSource, ByteSourceError> open(const std::filesystem::path& path);
  FileByteSource(FileByteSource&& other) noexcept;
  FileByteSource& operator=(FileByteSource&&) = delete;
  ~FileByteSource() override;

  const std::filesystem::path& path() const { return path_; }
  std::string name() const override;
  // The length at open time, never refreshed.
  std::optional<std::int64_t> size() const override { return size_; }
  // Reads on until the buffer is full or a read returns 0, so bytes a file gained after opening
  // are still read.
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override;
  // "device:inode:size:seconds:nanoseconds" of the file's modification time, all decimal: this
  // version of the file, for the local resume store.
  const std::string& localResumeIdentity() const { return localResumeIdentity_; }

 private:
  FileByteSource(std::filesystem::path path, int fd, std::int64_t size, std::string identity);
  std::filesystem::path path_;
  int fd_;
  std::int64_t size_;
  std::string localResumeIdentity_;
};

class DataByteSource final : public ByteSource {
 public:
  DataByteSource(std::string name, std::vector<std::byte> data);
  std::string name() const override { return name_; }
  std::optional<std::int64_t> size() const override { return static_cast<std::int64_t>(data_.size()); }
  // Never fails; a negative offset reads nothing.
  std::expected<std::size_t, ByteSourceError> read(std::int64_t offset, std::span<std::byte> into) override;
  const std::vector<std::byte>& data() const { return data_; }

 private:
  std::string name_;
  std::vector<std::byte> data_;
};

}  // namespace tamsel::player
