#pragma once
// The application's verdict on an extension's key; its raw byte travels, sealed, in m4.
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsel::tab_captions {

enum class TrustStatus : std::uint8_t {
  accepted = 0,     // the key is in the authorised list
  unknownKey = 1,   // the list is known and the key is not in it
  cannotCheck = 2,  // no usable list: never fetched, cleared by a refusal, or too old while offline
};

// None for 3 … 255.
constexpr std::optional<TrustStatus> trustStatus(std::uint8_t raw) {
  if (raw > 2) return std::nullopt;
  return static_cast<TrustStatus>(raw);
}

// The case name, as the socket server logs it.
constexpr std::string_view name(TrustStatus status) {
  switch (status) {
    case TrustStatus::accepted: return "accepted";
    case TrustStatus::unknownKey: return "unknownKey";
    case TrustStatus::cannotCheck: break;
  }
  return "cannotCheck";
}

}  // namespace tamsel::tab_captions
