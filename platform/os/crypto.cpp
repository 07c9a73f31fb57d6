#include "platform/os/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <openssl/evp.h>

#include "platform/base/check.h"
#include "platform/os/unique_fd.h"

namespace tamsel::platform {

struct SHA256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

SHA256::SHA256() : context_(std::make_unique<Context>()) {
  TAMSEL_CHECK(EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) == 1, "SHA256: digest set-up failed");
}

SHA256::~SHA256() = default;

void SHA256::update(std::span<const std::uint8_t> bytes) {
  EVP_DigestUpdate(context_->md, bytes.data(), bytes.size());
}

SHA256Digest SHA256::finish() {
  SHA256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &length);
  return digest;
}

SHA256Digest sha256(std::span<const std::uint8_t> bytes) {
  SHA256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::string hexText(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

std::expected<SHA256Digest, std::error_code> sha256OfOpenFile(int fd, std::size_t blockBytes) {
  SHA256 hash;
  std::vector<std::uint8_t> buffer(blockBytes);
  for (off_t offset = 0;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (got == 0) break;
    hash.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    offset += got;
  }
  return hash.finish();
}

std::expected<SHA256Digest, FileError> sha256OfFile(const std::filesystem::path& file) {
  // A regular file only: a FIFO or a device in its place (a link into /dev/zero) would never end.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(FileError{"open", file, {errno, std::generic_category()}});
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(FileError{"open", file, {errno, std::generic_category()}});
  if (!S_ISREG(info.st_mode))
    return std::unexpected(FileError{"open", file, {EINVAL, std::generic_category()}, "not a regular file; refused"});
  auto digest = sha256OfOpenFile(fd.get(), std::size_t{8} << 20);
  if (!digest) return std::unexpected(FileError{"read", file, digest.error()});
  return *digest;
}

}  // namespace tamsel::platform
