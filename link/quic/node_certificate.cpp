#include "link/quic/node_certificate.h"

#include <ctime>
#include <memory>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <openssl/rand.h>

#include "link/quic/gnutls_datum.h"
#include "link/quic/node_identity.h"

namespace tamsel::link::quic {

namespace {

struct GnuTLSFree {
  void operator()(gnutls_x509_crt_t crt) const { gnutls_x509_crt_deinit(crt); }
  void operator()(gnutls_x509_privkey_t key) const { gnutls_x509_privkey_deinit(key); }
};
using Certificate = std::unique_ptr<std::remove_pointer_t<gnutls_x509_crt_t>, GnuTLSFree>;
using PrivateKey = std::unique_ptr<std::remove_pointer_t<gnutls_x509_privkey_t>, GnuTLSFree>;

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> makeNodeCertificate(std::span<const std::uint8_t, 32> secret) {
  const auto failed = [](int code) { return std::unexpected(std::string(gnutls_strerror(code))); };
  const EndpointID id = endpointIdOfSecret(secret);

  gnutls_x509_privkey_t rawKey = nullptr;
  if (const int code = gnutls_x509_privkey_init(&rawKey); code < 0) return failed(code);
  const PrivateKey key(rawKey);
  const gnutls_datum_t publicKey = gnutlsDatum(id.bytes()), secretKey = gnutlsDatum(secret);
  if (const int code = gnutls_x509_privkey_import_ecc_raw(key.get(), GNUTLS_ECC_CURVE_ED25519, &publicKey, nullptr, &secretKey);
      code < 0) {
    return failed(code);
  }

  gnutls_x509_crt_t rawCertificate = nullptr;
  if (const int code = gnutls_x509_crt_init(&rawCertificate); code < 0) return failed(code);
  const Certificate certificate(rawCertificate);
  std::uint8_t serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // a positive serial number
  const std::string name = id.hex();
  const std::time_t now = std::time(nullptr);
  for (const int code : {gnutls_x509_crt_set_version(certificate.get(), 3),
                         gnutls_x509_crt_set_serial(certificate.get(), serial, sizeof serial),
                         gnutls_x509_crt_set_activation_time(certificate.get(), now - 24 * 3600),
                         gnutls_x509_crt_set_expiration_time(certificate.get(), now + 3650L * 24 * 3600),
                         gnutls_x509_crt_set_dn_by_oid(certificate.get(), GNUTLS_OID_X520_COMMON_NAME, 0, name.data(),
                                                       static_cast<unsigned>(name.size())),
                         gnutls_x509_crt_set_key(certificate.get(), key.get()),
                         gnutls_x509_crt_sign2(certificate.get(), certificate.get(), key.get(), GNUTLS_DIG_SHA512, 0)}) {
    if (code < 0) return failed(code);
  }
  gnutls_datum_t der{};
  if (const int code = gnutls_x509_crt_export2(certificate.get(), GNUTLS_X509_FMT_DER, &der); code < 0) return failed(code);
  std::vector<std::uint8_t> bytes(der.data, der.data + der.size);
  gnutls_free(der.data);
  return bytes;
}

std::optional<EndpointID> certificateEndpointId(std::span<const std::uint8_t> der) {
  gnutls_x509_crt_t raw = nullptr;
  if (gnutls_x509_crt_init(&raw) < 0) return std::nullopt;
  const Certificate certificate(raw);
  const gnutls_datum_t input = gnutlsDatum(der);
  if (gnutls_x509_crt_import(certificate.get(), &input, GNUTLS_X509_FMT_DER) < 0) return std::nullopt;
  if (gnutls_x509_crt_get_pk_algorithm(certificate.get(), nullptr) != GNUTLS_PK_EDDSA_ED25519) return std::nullopt;
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{};
  if (gnutls_x509_crt_get_pk_ecc_raw(certificate.get(), &curve, &x, nullptr) < 0) return std::nullopt;
  auto id = curve == GNUTLS_ECC_CURVE_ED25519 ? EndpointID::fromBytes({x.data, x.size}) : std::nullopt;
  gnutls_free(x.data);
  return id;
}

}  // namespace tamsel::link::quic
