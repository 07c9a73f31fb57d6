#include "tab-captions/trust/secure_channel.h"

namespace tamsel::tab_captions {

std::expected<Bytes, TrustError> SecureChannel::seal(ByteView plaintext) {
  if (sent_ >= sequenceLimit) return std::unexpected(TrustError::of(TrustError::Kind::exhausted));
  auto sealed = sending_.seal(plaintext, sent_, {});
  if (sealed) ++sent_;
  return sealed;
}

std::expected<Bytes, TrustError> SecureChannel::open(ByteView sealed) {
  if (received_ >= sequenceLimit) return std::unexpected(TrustError::of(TrustError::Kind::exhausted));
  auto opened = receiving_.open(sealed, received_, {});
  if (opened) ++received_;
  return opened;
}

}  // namespace tamsel::tab_captions
