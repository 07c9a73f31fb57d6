// Connection tickets as a peer or the device directory hands them over: the link library's parser
// and the application's. Contract: a ticket either reads renders a text that reads back to it; a
// native failure has a text.
#include "fuzz/support/fuzz_target.h"
#include "link/quic/node_ticket.h"
#include "link/transport/ticket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace link = tamsel::link;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  if (const auto ticket = link::quic::parseTicket(text)) {
    const std::string rendered = link::quic::renderTicket(*ticket);
    const auto again = link::quic::parseTicket(rendered);
    TAMSEL_CHECK(again && again->id == ticket->id && again->relays == ticket->relays && again->addrs == ticket->addrs,
                 "a native ticket does not read back: " + rendered);
  } else {
    TAMSEL_CHECK(!ticket.error().empty(), "a ticket error without a text");
  }
  if (const auto ticket = link::TamselLinkTicket::parse(text)) {
    TAMSEL_CHECK(link::TamselLinkTicket::parse(ticket->text()) == *ticket, "a ticket does not read back: " + ticket->text());
  }
  return 0;
}
