// The extension trust's stored texts, as a planted or damaged file or keychain item gives them: the
// device key's value, the authorised-key lines and the key list's JSON. Contract: no crash; whatever
// reads writes back to what reads the same (the signer's public key, the key set, the snapshot).
#include <chrono>

#include <nlohmann/json.hpp>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "platform/os/base64.h"
#include "tab-captions/trust/authorized_keys.h"
#include "tab-captions/trust/trust_store_text.h"

using namespace tamsel::tab_captions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto signer = deviceKeyFromStored(text)) {
    auto again = deviceKeyFromStored(storedDeviceKey(*signer));
    TAMSEL_CHECK(again && again->publicKey() == signer->publicKey());
  }

  if (auto keys = parseAuthorizedKeyLines(text)) {
    std::string lines;
    for (const auto& key : *keys) {
      TAMSEL_CHECK(key.size() == 65 && key[0] == 0x04);
      lines += tamsel::platform::base64Encode(key) + "\n";
    }
    TAMSEL_CHECK(parseAuthorizedKeyLines(lines) == keys);
  } else {
    TAMSEL_CHECK(keys.error() >= 1);
  }

  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded()) {
    if (auto snapshot = AuthorizedKeys::Snapshot::fromJSON(json)) {
      auto again = AuthorizedKeys::Snapshot::fromJSON(nlohmann::json::parse(snapshot->toJSON().dump()));
      // The date travels as seconds in a double: back within a microsecond.
      TAMSEL_CHECK(again && again->keys == snapshot->keys && again->fetchedAt.has_value() == snapshot->fetchedAt.has_value());
      if (snapshot->fetchedAt) {
        const auto apart = *again->fetchedAt - *snapshot->fetchedAt;
        TAMSEL_CHECK(apart < std::chrono::microseconds(1) && apart > -std::chrono::microseconds(1));
      }
    }
  }
  return 0;
}
