#include "tab-captions/trust/trust_error.h"

namespace tamsel::tab_captions {

std::string TrustError::description() const {
  switch (kind) {
    case Kind::malformed: return "malformed(" + what + ")";
    case Kind::unsupportedVersion: return "unsupportedVersion(" + std::to_string(byte) + ")";
    case Kind::outOfOrder: return "outOfOrder";
    case Kind::decryptFailed: return "decryptFailed";
    case Kind::badSignature: return "badSignature";
    case Kind::badPublicKey: return "badPublicKey";
    case Kind::exhausted: return "exhausted";
    case Kind::platform: break;
  }
  return "platform(" + what + ")";
}

}  // namespace tamsel::tab_captions
