#include "tab-captions/tab_trace_event.h"

#include "platform/os/json.h"
#include "tab-captions/flat_cases.h"

namespace tamsel::tab_captions {

std::expected<std::string, std::string> encodeTraceEvent(const TabTraceEvent& event) {
  auto text = platform::plainJSON(encodeFlat(event));
  if (!text) return std::unexpected(text.error().description());
  return std::move(*text);
}

std::expected<TabTraceEvent, protocol::DecodeError> decodeTraceEvent(std::string_view text) {
  auto json = protocol::parseMessageJSON(text);
  if (!json) return std::unexpected(json.error());
  return decodeFlat<TabTraceEvent>(*json, "unknown trace event ");
}

}  // namespace tamsel::tab_captions
