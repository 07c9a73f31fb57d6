#include "platform/os/crypto.h"


#include <openssl/evp.h>

#include "platform/base/check.h"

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

}  // namespace tamsel::platform
