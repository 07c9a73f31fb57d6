#include "tab-captions/trust/trust_handshake.h"

#include <algorithm>

namespace tamsel::tab_captions {

namespace {

constexpr std::uint8_t kClientHello = 0x01, kServerHello = 0x02, kClientAuth = 0x03, kServerFinish = 0x04;
constexpr std::array<std::uint8_t, 1> kAuthAAD{kClientAuth}, kFinishAAD{kServerFinish};

Bytes joined(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

ByteView tail(ByteView bytes, std::size_t count) { return bytes.subspan(bytes.size() - count); }

// The 129-byte plaintext of m2 and m3: an identity key, then its signature.
struct Proof {
  platform::P256PublicKeyBytes key{};
  ByteView signature;
};
Proof proofOf(const Bytes& plaintext) {
  Proof proof;
  std::copy_n(plaintext.begin(), Trust::publicKeyBytes, proof.key.begin());
  proof.signature = ByteView(plaintext).subspan(Trust::publicKeyBytes, Trust::signatureBytes);
  return proof;
}

std::expected<Bytes, TrustError> signedProof(const TrustSigner& signer, ByteView label, ByteView hash) {
  auto signature = signer.sign(joined({label, hash}));
  if (!signature) return std::unexpected(TrustError::from(signature.error()));
  return joined({signer.publicKey(), *signature});
}

bool proofVerifies(const Proof& proof, ByteView label, ByteView hash) {
  return Trust::verify(proof.signature, proof.key, joined({label, hash}));
}

// The channel keys over the whole transcript (m1 ‖ m2 ‖ m3).
struct ChannelKeys {
  TrafficKey serverToClient, clientToServer;
};
ChannelKeys channelKeys(const platform::SymmetricKey& prk, const Bytes& transcript) {
  const auto hash = Trust::sha256({transcript});
  return {Trust::expand(prk, Trust::applicationServerLabel, hash),
          Trust::expand(prk, Trust::applicationClientLabel, hash)};
}

// The keys of the handshake phase, from the shared secret and the handshake hash (m1 ‖ m2's head).
HandshakeKeys handshakeKeys(const std::array<std::uint8_t, 32>& secret, ByteView m1, ByteView head) {
  HandshakeKeys keys;
  keys.prk = Trust::extract(Trust::salt, secret);
  const auto hash = Trust::sha256({m1, head});
  keys.hsS2C = Trust::expand(*keys.prk, Trust::handshakeServerLabel, hash);
  keys.hsC2S = Trust::expand(*keys.prk, Trust::handshakeClientLabel, hash);
  return keys;
}

}  // namespace

TrustServerHandshake::TrustServerHandshake(std::shared_ptr<const TrustSigner> device,
                                           platform::P256PrivateKey ephemeral, std::optional<TrustRandom> random)
    : device_(std::move(device)), ephemeral_(std::move(ephemeral)), random_(random.value_or(Trust::random())) {}

std::expected<Bytes, TrustError> TrustServerHandshake::receiveHello(ByteView m1) {
  if (keys_.prk) return std::unexpected(TrustError::of(TrustError::Kind::outOfOrder));
  if (m1.size() != Trust::m1Bytes || m1[0] != kClientHello) return std::unexpected(TrustError::malformed("ClientHello"));
  if (m1[1] != Trust::version) return std::unexpected(TrustError::unsupportedVersion(m1[1]));
  auto secret = Trust::sharedSecret(ephemeral_, tail(m1, Trust::publicKeyBytes));
  if (!secret) return std::unexpected(secret.error());
  const std::array<std::uint8_t, 1> type{kServerHello};
  const Bytes head = joined({type, random_, ephemeral_.publicKey()});
  HandshakeKeys keys = handshakeKeys(*secret, m1, head);
  auto proof = signedProof(*device_, Trust::serverSignLabel, Trust::sha256({m1, head, device_->publicKey()}));
  if (!proof) return std::unexpected(proof.error());
  auto sealed = keys.hsS2C->seal(*proof, 0, head);
  if (!sealed) return std::unexpected(sealed.error());
  Bytes m2 = joined({head, *sealed});
  keys.transcript = joined({m1, m2});
  keys_ = std::move(keys);
  return m2;
}

std::expected<platform::P256PublicKeyBytes, TrustError> TrustServerHandshake::receiveAuth(ByteView m3) {
  if (!keys_.hsC2S || extensionKey_) return std::unexpected(TrustError::of(TrustError::Kind::outOfOrder));
  if (m3.size() != Trust::m3Bytes || m3[0] != kClientAuth) return std::unexpected(TrustError::malformed("ClientAuth"));
  auto plaintext = keys_.hsC2S->open(m3.subspan(1), 0, kAuthAAD);
  if (!plaintext) return std::unexpected(plaintext.error());
  const Proof proof = proofOf(*plaintext);
  if (!proofVerifies(proof, Trust::clientSignLabel, Trust::sha256({keys_.transcript, proof.key}))) {
    return std::unexpected(TrustError::of(TrustError::Kind::badSignature));
  }
  keys_.transcript.insert(keys_.transcript.end(), m3.begin(), m3.end());
  extensionKey_ = proof.key;
  return proof.key;
}

std::expected<TrustServerHandshake::Finish, TrustError> TrustServerHandshake::finish(TrustStatus status) const {
  if (!keys_.prk || !keys_.hsS2C || !extensionKey_) return std::unexpected(TrustError::of(TrustError::Kind::outOfOrder));
  const std::array<std::uint8_t, 1> verdict{static_cast<std::uint8_t>(status)};
  auto sealed = keys_.hsS2C->seal(verdict, 1, kFinishAAD);
  if (!sealed) return std::unexpected(sealed.error());
  Finish out{joined({kFinishAAD, *sealed}), std::nullopt};
  if (status == TrustStatus::accepted) {
    const auto keys = channelKeys(*keys_.prk, keys_.transcript);
    out.channel = SecureChannel(keys.serverToClient, keys.clientToServer);
  }
  return out;
}

TrustClientHandshake::TrustClientHandshake(std::shared_ptr<const TrustSigner> identity,
                                           platform::P256PrivateKey ephemeral, std::optional<TrustRandom> random)
    : identity_(std::move(identity)), ephemeral_(std::move(ephemeral)), random_(random.value_or(Trust::random())) {}

Bytes TrustClientHandshake::hello() const {
  const std::array<std::uint8_t, 2> head{kClientHello, Trust::version};
  return joined({head, random_, ephemeral_.publicKey()});
}

std::expected<platform::P256PublicKeyBytes, TrustError> TrustClientHandshake::receiveServerHello(ByteView m2) {
  if (keys_.prk) return std::unexpected(TrustError::of(TrustError::Kind::outOfOrder));
  if (m2.size() != Trust::m2Bytes || m2[0] != kServerHello) return std::unexpected(TrustError::malformed("ServerHello"));
  const ByteView head = m2.first(Trust::m2ClearBytes);
  auto secret = Trust::sharedSecret(ephemeral_, tail(head, Trust::publicKeyBytes));
  if (!secret) return std::unexpected(secret.error());
  const Bytes m1 = hello();
  HandshakeKeys keys = handshakeKeys(*secret, m1, head);
  auto plaintext = keys.hsS2C->open(m2.subspan(Trust::m2ClearBytes), 0, head);
  if (!plaintext) return std::unexpected(plaintext.error());
  const Proof proof = proofOf(*plaintext);
  if (!proofVerifies(proof, Trust::serverSignLabel, Trust::sha256({m1, head, proof.key}))) {
    return std::unexpected(TrustError::of(TrustError::Kind::badSignature));
  }
  keys.transcript = joined({m1, m2});
  keys_ = std::move(keys);
  deviceKey_ = proof.key;
  return proof.key;
}

std::expected<Bytes, TrustError> TrustClientHandshake::auth() {
  if (!keys_.hsC2S || !deviceKey_ || sentAuth_) return std::unexpected(TrustError::of(TrustError::Kind::outOfOrder));
  auto proof = signedProof(*identity_, Trust::clientSignLabel, Trust::sha256({keys_.transcript, identity_->publicKey()}));
  if (!proof) return std::unexpected(proof.error());
  auto sealed = keys_.hsC2S->seal(*proof, 0, kAuthAAD);
  if (!sealed) return std::unexpected(sealed.error());
  Bytes m3 = joined({kAuthAAD, *sealed});
  keys_.transcript.insert(keys_.transcript.end(), m3.begin(), m3.end());
  sentAuth_ = true;
  return m3;
}

std::expected<TrustClientHandshake::Finish, TrustError> TrustClientHandshake::receiveFinish(ByteView m4) const {
  if (!keys_.prk || !keys_.hsS2C || !sentAuth_) return std::unexpected(TrustError::of(TrustError::Kind::outOfOrder));
  if (m4.size() != Trust::m4Bytes || m4[0] != kServerFinish) return std::unexpected(TrustError::malformed("ServerFinish"));
  auto plaintext = keys_.hsS2C->open(m4.subspan(1), 1, kFinishAAD);
  if (!plaintext) return std::unexpected(plaintext.error());
  const auto status = trustStatus((*plaintext)[0]);
  if (!status) return std::unexpected(TrustError::malformed("status"));
  if (*status != TrustStatus::accepted) return Finish{*status, std::nullopt};
  const auto keys = channelKeys(*keys_.prk, keys_.transcript);
  return Finish{TrustStatus::accepted, SecureChannel(keys.clientToServer, keys.serverToClient)};
}

}  // namespace tamsel::tab_captions
