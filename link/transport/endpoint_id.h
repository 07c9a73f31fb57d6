#pragma once
// EndpointID: a link node's 32-byte Ed25519 public key, the name of every machine on the peer link.
// The protocol server names device peers by it; its text form is 64 lowercase hexadecimal digits.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::link {

class EndpointID {
 public:
  // Exactly 32 bytes; none otherwise.
  static std::optional<EndpointID> fromBytes(std::span<const std::uint8_t> bytes);
  // 64 hexadecimal digits of either case, white space around them allowed; none otherwise.
  static std::optional<EndpointID> fromHex(std::string_view text);

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::string hex() const;                           // 64 lowercase digits, first byte first
  std::string shortText() const { return hex().substr(0, 10); }  // for log lines and display
  std::string description() const { return hex(); }
  auto operator<=>(const EndpointID&) const = default;

 private:
  explicit EndpointID(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tamsel::link

template <>
struct std::hash<tamsel::link::EndpointID> {
  std::size_t operator()(const tamsel::link::EndpointID& id) const {
    std::size_t hash = id.bytes().size();
    for (std::uint8_t byte : id.bytes()) hash = hash * 1099511628211u ^ byte;
    return hash;
  }
};
