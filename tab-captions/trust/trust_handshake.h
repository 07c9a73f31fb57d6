#pragma once
// The four-message handshake between the application (server) and its browser extension (client):
// an ephemeral P-256 agreement gives both ends fresh keys, m2 proves the device key to the extension,
// m3 proves the extension's key to the application, and m4 carries the application's verdict on it,
// after which an accepted connection carries only SecureChannel units.
//
//   m1 ClientHello  (99)  01 ‖ version ‖ client random ‖ client ephemeral key
//   m2 ServerHello  (243) 02 ‖ server random ‖ server ephemeral key ‖ seal_hsS2C#0(device key ‖ sig; aad = head)
//   m3 ClientAuth   (146) 03 ‖ seal_hsC2S#0(extension key ‖ sig; aad = 03)
//   m4 ServerFinish (18)  04 ‖ seal_hsS2C#1(status byte; aad = 04)
//
// prk = extract(salt, ECDH secret); handshake keys = expand(prk, label, SHA-256(m1 ‖ m2 head)); the
// channel keys = expand(prk, label, SHA-256(m1 ‖ m2 ‖ m3)). The server signs serverSignLabel ‖
// SHA-256(m1 ‖ m2 head ‖ device key), the client clientSignLabel ‖ SHA-256(m1 ‖ m2 ‖ extension key).
//
// Both sides are values owned by one connection and called one step at a time. Checks run state
// first, then size and type byte, then version, then agreement, opening and signature; a step stores
// its results only after all of them passed, so a failed step leaves the handshake as it was.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "platform/os/p256.h"
#include "tab-captions/trust/secure_channel.h"
#include "tab-captions/trust/trust.h"
#include "tab-captions/trust/trust_signer.h"
#include "tab-captions/trust/trust_status.h"

namespace tamsel::tab_captions {

using TrustRandom = std::array<std::uint8_t, Trust::randomBytes>;

// What either end learns once the hellos are exchanged: the transcript so far, the pseudorandom key
// and the two handshake keys (absent until then).
struct HandshakeKeys {
  Bytes transcript;
  std::optional<platform::SymmetricKey> prk;
  std::optional<TrafficKey> hsC2S, hsS2C;
};

// The application's side; the tab socket server runs one per connection.
class TrustServerHandshake {
 public:
  // `random` absent: Trust::random().
  TrustServerHandshake(std::shared_ptr<const TrustSigner> device, platform::P256PrivateKey ephemeral,
                       std::optional<TrustRandom> random = std::nullopt);

  // m1 → m2.
  std::expected<Bytes, TrustError> receiveHello(ByteView m1);
  // m3 → the extension's identity key, whose signature verified.
  std::expected<platform::P256PublicKeyBytes, TrustError> receiveAuth(ByteView m3);
  struct Finish {
    Bytes message;                         // m4
    std::optional<SecureChannel> channel;  // only for accepted
  };
  // Seals the verdict at the fixed sequence 1 and changes nothing: its owner calls it once.
  std::expected<Finish, TrustError> finish(TrustStatus status) const;

 private:
  std::shared_ptr<const TrustSigner> device_;
  platform::P256PrivateKey ephemeral_;
  TrustRandom random_;
  HandshakeKeys keys_;
  std::optional<platform::P256PublicKeyBytes> extensionKey_;
};

// The extension's side: the application never runs it; it is the reference for the client.
class TrustClientHandshake {
 public:
  TrustClientHandshake(std::shared_ptr<const TrustSigner> identity, platform::P256PrivateKey ephemeral,
                       std::optional<TrustRandom> random = std::nullopt);

  // m1, the same bytes every time.
  Bytes hello() const;
  // m2 → the device identity key it carried, whose signature verified.
  std::expected<platform::P256PublicKeyBytes, TrustError> receiveServerHello(ByteView m2);
  // → m3.
  std::expected<Bytes, TrustError> auth();
  struct Finish {
    TrustStatus status;
    std::optional<SecureChannel> channel;  // only for accepted
  };
  std::expected<Finish, TrustError> receiveFinish(ByteView m4) const;

 private:
  std::shared_ptr<const TrustSigner> identity_;
  platform::P256PrivateKey ephemeral_;
  TrustRandom random_;
  HandshakeKeys keys_;
  std::optional<platform::P256PublicKeyBytes> deviceKey_;
  bool sentAuth_ = false;
};

}  // namespace tamsel::tab_captions
