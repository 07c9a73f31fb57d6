#include "platform/os/p256.h"

#include <cstring>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include "platform/base/check.h"

namespace tamsel::platform {

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* pointer) const { Free(pointer); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PKeyContext = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Number = Owned<BIGNUM, BN_free>;
using Group = Owned<EC_GROUP, EC_GROUP_free>;
using Point = Owned<EC_POINT, EC_POINT_free>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using DigestContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using CipherContext = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using Signature = Owned<ECDSA_SIG, ECDSA_SIG_free>;
using KDF = Owned<EVP_KDF, EVP_KDF_free>;
using KDFContext = Owned<EVP_KDF_CTX, EVP_KDF_CTX_free>;

constexpr char kGroupName[] = "prime256v1";

// OpenSSL's error queue is per thread: a refusal left on it would surface in an unrelated later call.
CryptoError failure(CryptoError::Kind kind, std::string step) {
  ERR_clear_error();
  return CryptoError{kind, std::move(step)};
}

// An EC key from a parameter builder's contents (a public point, and the private scalar for a pair).
PKey keyFromParams(OSSL_PARAM_BLD* builder, int selection) {
  Params params(OSSL_PARAM_BLD_to_param(builder));
  PKeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) != 1) {
    return nullptr;
  }
  return PKey(key);
}

// The peer's point as a key, checked to lie on the curve; none for anything else.
PKey publicKeyFrom(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 65 || bytes[0] != 0x04) return nullptr;
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), bytes.size()) != 1) {
    return nullptr;
  }
  PKey key = keyFromParams(builder.get(), EVP_PKEY_PUBLIC_KEY);
  if (!key) return nullptr;
  PKeyContext check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
  return key;
}

const std::uint8_t* pointer(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t nothing = 0;  // OpenSSL wants a pointer even for no bytes
  return bytes.empty() ? &nothing : bytes.data();
}

}  // namespace

std::string CryptoError::description() const {
  switch (kind) {
    case Kind::badPublicKey: return step + ": not a P-256 public key";
    case Kind::badPrivateKey: return step + ": not a P-256 private key";
    case Kind::openFailed: return step + ": authentication failed";
    case Kind::failed: break;
  }
  return step + ": failed";
}

struct P256PrivateKey::Key {
  PKey pkey;
  std::array<std::uint8_t, rawBytes> raw{};
  P256PublicKeyBytes publicKey{};
};

P256PrivateKey P256PrivateKey::generate() {
  // A uniformly drawn scalar: values of n or more (a chance of about 2^-32) are drawn again.
  for (;;) {
    std::array<std::uint8_t, rawBytes> raw{};
    secureRandom(raw);
    auto key = fromRaw(raw);
    if (key) return *key;
  }
}

std::expected<P256PrivateKey, CryptoError> P256PrivateKey::fromRaw(std::span<const std::uint8_t> raw) {
  if (raw.size() != rawBytes) return std::unexpected(failure(CryptoError::Kind::badPrivateKey, "P-256 key"));
  Group group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  Number scalar(BN_bin2bn(raw.data(), static_cast<int>(raw.size()), nullptr));
  if (!group || !scalar) return std::unexpected(failure(CryptoError::Kind::failed, "P-256 key"));
  if (BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), EC_GROUP_get0_order(group.get())) >= 0) {
    return std::unexpected(failure(CryptoError::Kind::badPrivateKey, "P-256 key"));
  }
  auto key = std::make_shared<Key>();
  std::memcpy(key->raw.data(), raw.data(), rawBytes);
  // The public point d·G, which OpenSSL does not derive from a private scalar given alone.
  Point point(EC_POINT_new(group.get()));
  if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, nullptr) != 1 ||
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, key->publicKey.data(),
                         key->publicKey.size(), nullptr) != key->publicKey.size()) {
    return std::unexpected(failure(CryptoError::Kind::failed, "P-256 key"));
  }
  ParamBuilder builder(OSSL_PARAM_BLD_new());
  if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName, 0) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, key->publicKey.data(),
                                       key->publicKey.size()) != 1) {
    return std::unexpected(failure(CryptoError::Kind::failed, "P-256 key"));
  }
  key->pkey = keyFromParams(builder.get(), EVP_PKEY_KEYPAIR);
  if (!key->pkey) return std::unexpected(failure(CryptoError::Kind::failed, "P-256 key"));
  return P256PrivateKey(std::move(key));
}

const std::array<std::uint8_t, P256PrivateKey::rawBytes>& P256PrivateKey::rawRepresentation() const {
  return key_->raw;
}

const P256PublicKeyBytes& P256PrivateKey::publicKey() const { return key_->publicKey; }

std::expected<P256Signature, CryptoError> P256PrivateKey::sign(std::span<const std::uint8_t> data) const {
  DigestContext context(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, pointer(data), data.size()) != 1) {
    return std::unexpected(failure(CryptoError::Kind::failed, "ECDSA sign"));
  }
  std::vector<std::uint8_t> der(length);
  if (EVP_DigestSign(context.get(), der.data(), &length, pointer(data), data.size()) != 1) {
    return std::unexpected(failure(CryptoError::Kind::failed, "ECDSA sign"));
  }
  const std::uint8_t* cursor = der.data();
  Signature signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(length)));
  if (!signature) return std::unexpected(failure(CryptoError::Kind::failed, "ECDSA sign"));
  P256Signature raw{};
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32) {
    return std::unexpected(failure(CryptoError::Kind::failed, "ECDSA sign"));
  }
  return raw;
}

std::expected<std::array<std::uint8_t, 32>, CryptoError> P256PrivateKey::sharedSecret(
    std::span<const std::uint8_t> peer) const {
  PKey peerKey = publicKeyFrom(peer);
  if (!peerKey) return std::unexpected(failure(CryptoError::Kind::badPublicKey, "ECDH peer"));
  PKeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, key_->pkey.get(), nullptr));
  std::array<std::uint8_t, 32> secret{};
  std::size_t length = secret.size();
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(context.get(), peerKey.get(), 1) != 1 ||
      EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
    return std::unexpected(failure(CryptoError::Kind::failed, "ECDH derive"));
  }
  return secret;
}

bool p256Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> signature,
                std::span<const std::uint8_t> data) {
  if (signature.size() != 64) return false;
  PKey key = publicKeyFrom(publicKey);
  if (!key) {
    ERR_clear_error();
    return false;
  }
  Signature parsed(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  if (!parsed || !r || !s || ECDSA_SIG_set0(parsed.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ERR_clear_error();
    return false;
  }
  std::uint8_t* der = nullptr;
  const int derLength = i2d_ECDSA_SIG(parsed.get(), &der);
  DigestContext context(EVP_MD_CTX_new());
  const bool valid = derLength > 0 && context &&
                     EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(context.get(), der, static_cast<std::size_t>(derLength), pointer(data),
                                      data.size()) == 1;
  OPENSSL_free(der);
  if (!valid) ERR_clear_error();
  return valid;
}

namespace {

std::vector<std::uint8_t> hkdf(int mode, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> info, std::size_t length) {
  KDF kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  TAMSEL_CHECK(kdf != nullptr, "HKDF: OpenSSL has no HKDF");
  KDFContext context(EVP_KDF_CTX_new(kdf.get()));
  TAMSEL_CHECK(context != nullptr, "HKDF: context");
  char digest[] = "SHA256";
  std::vector<OSSL_PARAM> params;
  params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
  params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(pointer(key)),
                                                     key.size()));
  if (!salt.empty()) {
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()),
                                                       salt.size()));
  }
  if (!info.empty()) {
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<std::uint8_t*>(info.data()),
                                                       info.size()));
  }
  params.push_back(OSSL_PARAM_construct_end());
  std::vector<std::uint8_t> out(length);
  TAMSEL_CHECK(EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) == 1, "HKDF: derive failed");
  return out;
}

}  // namespace

SymmetricKey hkdfExtract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm) {
  // RFC 5869: an absent salt is HashLen zero bytes, which OpenSSL assumes when none is given.
  const auto prk = hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, salt, ikm, {}, 32);
  SymmetricKey out{};
  std::memcpy(out.data(), prk.data(), out.size());
  return out;
}

std::vector<std::uint8_t> hkdfExpand(std::span<const std::uint8_t> prk, std::span<const std::uint8_t> info,
                                     std::size_t length) {
  TAMSEL_CHECK(length <= 255 * 32, "HKDF expand: at most 8160 bytes");
  return hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, {}, prk, info, length);
}

std::expected<std::vector<std::uint8_t>, CryptoError> aes256GCMSeal(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> nonce,
                                                                    std::span<const std::uint8_t> plaintext,
                                                                    std::span<const std::uint8_t> aad) {
  TAMSEL_CHECK(key.size() == 32 && nonce.size() == kGCMNonceBytes, "AES-GCM: a 32-byte key and a 12-byte nonce");
  CipherContext context(EVP_CIPHER_CTX_new());
  std::vector<std::uint8_t> out(plaintext.size() + kGCMTagBytes);
  int length = 0;
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_EncryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_EncryptUpdate(context.get(), out.data(), &length, pointer(plaintext), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGCMTagBytes),
                          out.data() + plaintext.size()) != 1) {
    return std::unexpected(failure(CryptoError::Kind::failed, "AES-GCM seal"));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, CryptoError> aes256GCMOpen(std::span<const std::uint8_t> key,
                                                                    std::span<const std::uint8_t> nonce,
                                                                    std::span<const std::uint8_t> sealed,
                                                                    std::span<const std::uint8_t> aad) {
  TAMSEL_CHECK(key.size() == 32 && nonce.size() == kGCMNonceBytes, "AES-GCM: a 32-byte key and a 12-byte nonce");
  if (sealed.size() < kGCMTagBytes) return std::unexpected(failure(CryptoError::Kind::openFailed, "AES-GCM open"));
  const std::size_t textBytes = sealed.size() - kGCMTagBytes;
  CipherContext context(EVP_CIPHER_CTX_new());
  std::vector<std::uint8_t> out(textBytes + 1);  // one spare byte: never a null output for no text
  std::array<std::uint8_t, kGCMTagBytes> tag{};
  std::memcpy(tag.data(), sealed.data() + textBytes, kGCMTagBytes);
  int length = 0;
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      (!aad.empty() && EVP_DecryptUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_DecryptUpdate(context.get(), out.data(), &length, pointer(sealed), static_cast<int>(textBytes)) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGCMTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), out.data() + length, &length) != 1) {
    return std::unexpected(failure(CryptoError::Kind::openFailed, "AES-GCM open"));
  }
  out.resize(textBytes);
  return out;
}

void secureRandom(std::span<std::uint8_t> out) {
  if (out.empty()) return;
  TAMSEL_CHECK(RAND_bytes(out.data(), static_cast<int>(out.size())) == 1, "secure random source failed");
}

}  // namespace tamsel::platform
