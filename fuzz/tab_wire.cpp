// What the browser extension sends a tab's caption host, and what the host keeps of it: a sealed
// frame's inner TrustFrame, a JSON tab message either way, an audio frame, a trace line and the stored
// authorised-key snapshot, chosen by the first byte. Contract: what reads writes back and reads again
// equal (the frame to the very bytes it came from); an audio frame holds exactly its bytes' samples.
#include <nlohmann/json.hpp>

#include "fuzz/support/fuzz_target.h"
#include "tab-captions/tab_messages.h"
#include "tab-captions/tab_trace_event.h"
#include "tab-captions/trust/authorized_keys.h"
#include "tab-captions/trust/trust_frame.h"

namespace {

using namespace tamsel::tab_captions;

// A record that reads must write (unless it holds a number too large to be finite) and read back equal.
template <class T, class Encode, class Decode>
void roundTrips(const T& value, Encode encode, Decode decode) {
  const auto text = encode(value);
  if (!text) return;
  const auto again = decode(*text);
  TAMSEL_CHECK(again.has_value() && *again == value, "a tab record reads back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto text = tamsel::fuzz::text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      if (const auto frame = TrustFrame::decoding(bytes)) {
        TAMSEL_CHECK(frame->encoded() == Bytes(bytes.begin(), bytes.end()), "a frame encodes to other bytes");
      }
      break;
    case 1:
      if (const auto message = decodeClientMessage(text)) roundTrips(*message, encodeClientMessage, decodeClientMessage);
      break;
    case 2:
      if (const auto message = decodeHostMessage(text)) roundTrips(*message, encodeHostMessage, decodeHostMessage);
      break;
    case 3:
      if (const auto frame = PCMFrame::from(bytes)) {
        TAMSEL_CHECK(frame->samples.size() * 4 + 8 == bytes.size(), "an audio frame of another length");
      } else {
        TAMSEL_CHECK(bytes.size() < 8 || bytes.size() % 4 != 0, "a well-sized audio frame refused");
      }
      break;
    case 4:
      if (const auto event = decodeTraceEvent(text)) roundTrips(*event, encodeTraceEvent, decodeTraceEvent);
      break;
    case 5: {
      const auto json = nlohmann::json::parse(text, nullptr, false);
      if (json.is_discarded()) break;
      if (const auto snapshot = AuthorizedKeys::Snapshot::fromJSON(json)) {
        const auto again = AuthorizedKeys::Snapshot::fromJSON(nlohmann::json::parse(snapshot->toJSON().dump()));
        // Dates travel as seconds in a double: equal to within its rounding (a microsecond in 2254).
        TAMSEL_CHECK(again.has_value() && again->keys == snapshot->keys &&
                         again->fetchedAt.has_value() == snapshot->fetchedAt.has_value() &&
                         (!again->fetchedAt ||
                          std::chrono::abs(*again->fetchedAt - *snapshot->fetchedAt) <= std::chrono::microseconds(1)),
                     "a key snapshot reads back as another");
      }
      break;
    }
  }
  return 0;
}
