#pragma once
// The identity of one text target: the route model keeps it as a route's attachment target,
// the transcript transaction as its original target, the input method fills it per live route.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tamsel::ime_model {

struct DictationTargetIdentity {
  std::int32_t processIdentifier = -1;  // client process, -1 when it has none
  std::string windowToken;              // the client's bundle identifier, "-" when it reports none
  std::string elementToken;             // text form of the input controller's identifier

  bool operator==(const DictationTargetIdentity&) const = default;
  // Combines the three fields in declaration order.
  std::size_t hashValue() const;
};

}  // namespace tamsel::ime_model

template <>
struct std::hash<tamsel::ime_model::DictationTargetIdentity> {
  std::size_t operator()(const tamsel::ime_model::DictationTargetIdentity& identity) const {
    return identity.hashValue();
  }
};
