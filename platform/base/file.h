#pragma once
// Files as every folder reads and writes them: whole reads, read-only maps, atomic replacement.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tamsel::platform {

// A failed step on one file ("read /a/b: No such file or directory").
struct FileError {
  std::string step;  // "read", "map", "write", …
  std::filesystem::path path;
  std::error_code code;
  std::string detail = {};  // words in place of the code's message ("not a regular file: a FIFO")
  std::string description() const { return step + " " + path.string() + ": " + (detail.empty() ? code.message() : detail); }
  // The words after the path, for a reader's own error: the detail or the code's message, and for a
  // file refused for its size that size first ("1500000000 bytes, larger than the 16 MiB such a file
  // may hold; refused").
  std::string words() const;
};

// Size limits for whole reads, by what the file holds; a file over its limit is refused, never cut.
namespace file_limits {
inline constexpr std::size_t small = std::size_t{1} << 20;       // a marker, a ref, an id, a stamp, a state or lock note
inline constexpr std::size_t document = std::size_t{16} << 20;   // a settings suite, a config, a journal, a trust store, a report
inline constexpr std::size_t table = std::size_t{64} << 20;      // a vocabulary, merges, an index, a lexicon, an event log
inline constexpr std::size_t recording = std::size_t{1} << 30;   // the audio of a dictation or a voice sample
}  // namespace file_limits

// Whether the path itself may be a symbolic link (a pack's files may link into the hub cache's
// blobs); the file reached is a regular file either way.
enum class FileLinks { follow, refuse };

// Every byte of a regular file of at most `limit` bytes. The type is checked on the open
// descriptor, opened without blocking, so a link to a device, a FIFO or a socket is refused at
// once; a file that is or grows over the limit is refused after reading one byte past it.
std::expected<std::vector<std::uint8_t>, FileError> readFileBytes(const std::filesystem::path& path, std::size_t limit,
                                                                  FileLinks links = FileLinks::follow);
// The same, as text.
std::expected<std::string, FileError> readFileText(const std::filesystem::path& path, std::size_t limit,
                                                   FileLinks links = FileLinks::follow);
// The rest of a descriptor the caller opened and checked (its owner, its mode), by the same rules;
// `path` names it in errors. The descriptor stays open.
std::expected<std::string, FileError> readOpenFileText(int fd, const std::filesystem::path& path, std::size_t limit);

// A regular file mapped read-only; the bytes stay valid while the object lives. An empty file maps
// to an empty span. Opening a FIFO or device in place of the file neither blocks nor maps it.
class MappedFile {
 public:
  static std::expected<MappedFile, FileError> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::size_t size() const { return size_; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Replaces the file with `contents` so that a reader sees the old or the new file, never a part:
// a temporary file beside it, written and fsynced, renamed over it, then the folder fsynced so the
// rename survives a crash. `mode` is the new file's permission bits.
std::expected<void, FileError> writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                                                   unsigned mode = 0644);

}  // namespace tamsel::platform
