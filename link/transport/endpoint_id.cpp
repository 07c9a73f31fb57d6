#include "link/transport/endpoint_id.h"

namespace tamsel::link {

namespace {

constexpr std::size_t keyBytes = 32;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<EndpointID> EndpointID::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != keyBytes) return std::nullopt;
  return EndpointID(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::optional<EndpointID> EndpointID::fromHex(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.size() != 2 * keyBytes) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(keyBytes);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    const int high = hexDigit(lower(text[i]));
    const int low = hexDigit(lower(text[i + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return EndpointID(std::move(bytes));
}

std::string EndpointID::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes_.size() * 2);
  for (std::uint8_t byte : bytes_) {
    text.push_back(digits[byte >> 4]);
    text.push_back(digits[byte & 15]);
  }
  return text;
}

}  // namespace tamsel::link
