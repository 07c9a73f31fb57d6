#include "tab-captions/trust/trust_store_text.h"

#include "platform/os/base64.h"

namespace tamsel::tab_captions {

namespace {
constexpr std::string_view softwarePrefix = "sw:";
}

std::optional<SoftwareSigner> deviceKeyFromStored(std::string_view value) {
  if (!value.starts_with(softwarePrefix)) return std::nullopt;
  auto raw = platform::base64Decode(value.substr(softwarePrefix.size()));
  if (!raw) return std::nullopt;
  auto signer = SoftwareSigner::fromRaw(*raw);
  if (!signer) return std::nullopt;
  return std::move(*signer);
}

std::string storedDeviceKey(const SoftwareSigner& signer) {
  return std::string(softwarePrefix) + platform::base64Encode(signer.key().rawRepresentation());
}

std::expected<std::set<std::vector<std::uint8_t>>, int> parseAuthorizedKeyLines(std::string_view text) {
  std::set<std::vector<std::uint8_t>> keys;
  for (int number = 1; !text.empty(); ++number) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    auto key = platform::base64Decode(line);
    if (!key || key->size() != std::tuple_size_v<platform::P256PublicKeyBytes> || (*key)[0] != 0x04) {
      return std::unexpected(number);
    }
    keys.insert(std::move(*key));
  }
  return keys;
}

}  // namespace tamsel::tab_captions
