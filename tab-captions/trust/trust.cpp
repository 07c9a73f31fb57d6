#include "tab-captions/trust/trust.h"

#include <algorithm>

#include "platform/os/crypto.h"

namespace tamsel::tab_captions {

namespace {

template <std::size_t N>
constexpr std::array<std::uint8_t, N> ascii(std::string_view text) {
  std::array<std::uint8_t, N> bytes{};  // what the text leaves is zero
  for (std::size_t i = 0; i < text.size() && i < N; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  return bytes;
}

constexpr std::string_view kSalt = "tamsel-extension-trust-1";
constexpr std::string_view kServerSign = "tamsel extension trust: server.";
constexpr std::string_view kClientSign = "tamsel extension trust: client.";
static_assert(kSalt.size() == 24 && kServerSign.size() == 31 && kClientSign.size() == 31);
static_assert(Trust::handshakeServerLabel.size() == 12 && Trust::handshakeClientLabel.size() == 12 &&
              Trust::applicationServerLabel.size() == 12 && Trust::applicationClientLabel.size() == 12);

}  // namespace

const std::array<std::uint8_t, 24> Trust::salt = ascii<24>(kSalt);
const std::array<std::uint8_t, 32> Trust::serverSignLabel = ascii<32>(kServerSign);
const std::array<std::uint8_t, 32> Trust::clientSignLabel = ascii<32>(kClientSign);

std::array<std::uint8_t, 12> TrafficKey::nonce(std::uint64_t seq) const {
  auto out = iv;
  for (int i = 0; i < 8; ++i) out[4 + i] ^= static_cast<std::uint8_t>(seq >> (56 - 8 * i));
  return out;
}

std::expected<Bytes, TrustError> TrafficKey::seal(ByteView plaintext, std::uint64_t seq, ByteView aad) const {
  auto sealed = platform::aes256GCMSeal(key, nonce(seq), plaintext, aad);
  if (!sealed) return std::unexpected(TrustError::from(sealed.error()));
  return std::move(*sealed);
}

std::expected<Bytes, TrustError> TrafficKey::open(ByteView sealed, std::uint64_t seq, ByteView aad) const {
  auto opened = platform::aes256GCMOpen(key, nonce(seq), sealed, aad);
  if (!opened) return std::unexpected(TrustError::of(TrustError::Kind::decryptFailed));
  return std::move(*opened);
}

bool Trust::verify(ByteView signature, ByteView publicKey, ByteView data) {
  return platform::p256Verify(publicKey, signature, data);
}

platform::SymmetricKey Trust::extract(ByteView salt, ByteView ikm) { return platform::hkdfExtract(salt, ikm); }

TrafficKey Trust::expand(ByteView prk, std::string_view label, ByteView hash) {
  Bytes info(label.begin(), label.end());
  info.insert(info.end(), hash.begin(), hash.end());
  const auto okm = platform::hkdfExpand(prk, info, 44);
  TrafficKey out;
  std::copy_n(okm.begin(), 32, out.key.begin());
  std::copy_n(okm.begin() + 32, 12, out.iv.begin());
  return out;
}

std::expected<std::array<std::uint8_t, 32>, TrustError> Trust::sharedSecret(const platform::P256PrivateKey& own,
                                                                             ByteView peer) {
  auto secret = own.sharedSecret(peer);
  if (secret) return *secret;
  if (secret.error().kind == platform::CryptoError::Kind::badPublicKey) {
    return std::unexpected(TrustError::of(TrustError::Kind::badPublicKey));
  }
  return std::unexpected(TrustError::from(secret.error()));
}

std::array<std::uint8_t, 32> Trust::sha256(std::initializer_list<ByteView> parts) {
  platform::SHA256 hash;
  for (ByteView part : parts) hash.update(part);
  return hash.finish();
}

std::array<std::uint8_t, Trust::randomBytes> Trust::random() {
  std::array<std::uint8_t, randomBytes> out{};
  platform::secureRandom(out);
  return out;
}

}  // namespace tamsel::tab_captions
