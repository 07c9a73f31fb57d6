#include "protocol/wire/decode_error.h"

namespace tamsel::protocol {

std::string_view name(DecodeError::Kind kind) {
  switch (kind) {
    case DecodeError::Kind::invalidJSON: return "invalidJSON";
    case DecodeError::Kind::typeMismatch: return "typeMismatch";
    case DecodeError::Kind::keyNotFound: return "keyNotFound";
    case DecodeError::Kind::dataCorrupted: return "dataCorrupted";
  }
  return "?";
}

std::string DecodeError::description() const {
  std::string text(name(kind));
  if (!codingPath.empty()) text += " at " + codingPath;
  return text + ": " + message;
}

}  // namespace tamsel::protocol
