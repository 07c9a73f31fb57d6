#include "link/quic/quic_tls.h"

#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "link/quic/gnutls_datum.h"
#include "link/quic/node_certificate.h"
#include "link/quic/node_identity.h"

namespace tamsel::link::quic {

namespace {

std::unexpected<std::string> failed(std::string_view step, int code) {
  return std::unexpected(std::string(step) + ": " + gnutls_strerror(code));
}

// TLS 1.3 only; the node's Ed25519 key signs.
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+SIGN-EDDSA-ED25519";

}  // namespace

std::expected<std::shared_ptr<TlsCredentials>, std::string> TlsCredentials::make(std::span<const std::uint8_t, 32> secret,
                                                                                 PeerCheck check) {
  const auto der = makeNodeCertificate(secret);
  if (!der) return std::unexpected(der.error());
  std::shared_ptr<TlsCredentials> made(new TlsCredentials());
  if (const int code = gnutls_certificate_allocate_credentials(&made->credentials_); code < 0) {
    return failed("tls credentials", code);
  }
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t certificate = nullptr;
  const EndpointID id = endpointIdOfSecret(secret);
  const gnutls_datum_t publicKey = gnutlsDatum(id.bytes()), secretKey = gnutlsDatum(secret), certificateDer = gnutlsDatum(*der);
  int code = gnutls_x509_privkey_init(&key);
  if (code >= 0) code = gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &publicKey, nullptr, &secretKey);
  if (code >= 0) code = gnutls_x509_crt_init(&certificate);
  if (code >= 0) code = gnutls_x509_crt_import(certificate, &certificateDer, GNUTLS_X509_FMT_DER);
  if (code >= 0) code = gnutls_certificate_set_x509_key(made->credentials_, &certificate, 1, key);
  if (certificate != nullptr) gnutls_x509_crt_deinit(certificate);
  if (key != nullptr) gnutls_x509_privkey_deinit(key);
  if (code < 0) return failed("tls key", code);
  gnutls_certificate_set_verify_function(made->credentials_, check);
  return made;
}

TlsCredentials::~TlsCredentials() {
  if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
}

std::expected<gnutls_session_t, std::string> TlsCredentials::newSession(bool server, void* connRef) const {
  gnutls_session_t session = nullptr;
  const unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS;
  if (const int code = gnutls_init(&session, flags); code < 0) return failed("tls session", code);
  const gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(linkProtocol.data())),
                                static_cast<unsigned>(linkProtocol.size())};
  int code = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
                    : ngtcp2_crypto_gnutls_configure_client_session(session);
  if (code == 0) code = gnutls_priority_set_direct(session, priorities, nullptr);
  if (code == 0) code = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
  if (code == 0) code = gnutls_alpn_set_protocols(session, &protocol, 1, GNUTLS_ALPN_MANDATORY);
  if (code != 0) {
    gnutls_deinit(session);
    return failed("tls session", code < 0 ? code : GNUTLS_E_INTERNAL_ERROR);
  }
  // Both sides show a certificate: the acceptor names the dialler by its key.
  if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  gnutls_session_set_ptr(session, connRef);
  return session;
}

std::span<const std::uint8_t> peerCertificate(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(session, &count);
  if (chain == nullptr || count == 0) return {};
  return {chain[0].data, chain[0].size};
}

}  // namespace tamsel::link::quic
