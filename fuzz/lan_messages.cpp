// What other machines on the LAN send the player, by a selector byte: a server's discovery answer
// (`DiscoveredServer::fromAnswer`, at most the 4,096 bytes discovery reads) and a TV companion's
// message (`tvSetupMessage`, written back by `tvSetupJSON` and read again unchanged). Contract: any
// bytes read or fail with a text, never a fault or a hang.
#include <span>

#include "fuzz/support/fuzz_target.h"
#include "platform/base/check.h"
#include "player/client/jellyfin_discovery.h"
#include "player/client/tv_setup_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::player;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size == 0) return 0;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto server = DiscoveredServer::fromAnswer(bytes.first(std::min(bytes.size(), JellyfinDiscovery::answerLimit)));
    if (!server) TAMSEL_CHECK(!server.error().empty(), "a failure without a text");
    return 0;
  }
  auto message = tvSetupMessage(bytes);
  if (!message) {
    TAMSEL_CHECK(!message.error().empty(), "a failure without a text");
    return 0;
  }
  const std::string json = tvSetupJSON(*message);
  auto again = tvSetupMessage(std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  TAMSEL_CHECK(again && *again == *message, "a message read back differs");
  return 0;
}
