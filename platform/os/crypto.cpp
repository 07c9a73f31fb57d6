#include "platform/os/crypto.h"

#include <fcntl.h>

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

std::expected<SHA256Digest, FileError> sha256OfFile(const std::filesystem::path& file) {
  constexpr std::size_t block = std::size_t{8} << 20;
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(FileError{"open", file, {errno, std::generic_category()}});
  SHA256 hash;
  std::vector<std::uint8_t> buffer(block);
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(FileError{"read", file, {errno, std::generic_category()}});
    }
    if (got == 0) break;
    hash.update(std::span(buffer.data(), static_cast<std::size_t>(got)));
  }
  return hash.finish();
}

}  // namespace tamsel::platform
