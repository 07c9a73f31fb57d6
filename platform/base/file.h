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
  std::string description() const { return step + " " + path.string() + ": " + code.message(); }
};

// Every byte of a file (a folder or a read failure is an error). Reads to the end rather than
// trusting the size, so a growing file or a pipe is read whole.
std::expected<std::vector<std::uint8_t>, FileError> readFileBytes(const std::filesystem::path& path);
// The same, as text.
std::expected<std::string, FileError> readFileText(const std::filesystem::path& path);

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
