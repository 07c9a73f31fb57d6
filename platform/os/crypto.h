#pragma once
// Cryptographic digests (OpenSSL 3).
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/base/file.h"

namespace tamsel::platform {

using SHA256Digest = std::array<std::uint8_t, 32>;

// SHA-256 fed piece by piece (large files are hashed without holding them whole).
class SHA256 {
 public:
  SHA256();
  ~SHA256();
  SHA256(const SHA256&) = delete;
  SHA256& operator=(const SHA256&) = delete;
  void update(std::span<const std::uint8_t> bytes);
  SHA256Digest finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

SHA256Digest sha256(std::span<const std::uint8_t> bytes);
// The digest of everything an open file holds, read from its start with pread in blocks of
// `blockBytes` (its offset is left alone). Fails with the read's error.
std::expected<SHA256Digest, std::error_code> sha256OfOpenFile(int fd, std::size_t blockBytes = std::size_t{1} << 20);
// A whole file's digest, read in blocks of 8 MiB (weights files are gigabytes). Fails with "open" or
// "read" and the path.
std::expected<SHA256Digest, FileError> sha256OfFile(const std::filesystem::path& file);
// Lower-case hexadecimal, as sha256sum prints it.
std::string hexText(std::span<const std::uint8_t> bytes);

}  // namespace tamsel::platform
