#pragma once
// TLS 1.3 for the node's QUIC connections (GnuTLS): the node's certificate and key as credentials
// shared by all its connections, and one session per connection offering exactly the link's
// protocol name. The peer's certificate is handed to a check of the caller's, which decides by the
// key it carries; CertificateVerify proves that the peer holds that key's secret.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <gnutls/gnutls.h>

namespace tamsel::link::quic {

// The one application protocol name of the link.
inline constexpr std::string_view linkProtocol = "tamsel/dictation/1";

class TlsCredentials {
 public:
  // Called during a handshake with the session (whose pointer is the connection's ngtcp2 reference);
  // 0 accepts the peer, a negative GnuTLS code refuses it.
  using PeerCheck = int (*)(gnutls_session_t session);

  static std::expected<std::shared_ptr<TlsCredentials>, std::string> make(std::span<const std::uint8_t, 32> secret,
                                                                          PeerCheck check);
  ~TlsCredentials();
  TlsCredentials(const TlsCredentials&) = delete;
  TlsCredentials& operator=(const TlsCredentials&) = delete;

  // A session for one QUIC connection, its pointer set to `connRef`; GnuTLS's error text otherwise.
  std::expected<gnutls_session_t, std::string> newSession(bool server, void* connRef) const;

 private:
  TlsCredentials() = default;
  gnutls_certificate_credentials_t credentials_ = nullptr;
};

// The DER of the certificate the peer presented in `session`; empty when it presented none.
std::span<const std::uint8_t> peerCertificate(gnutls_session_t session);

}  // namespace tamsel::link::quic
