#pragma once
// UPnP control messages: the SOAP envelope of an action with its arguments, and the reader of the
// renderer's answer (the action's out arguments, or the UPnPError of a fault). Argument values are
// escaped, so a title or an address cannot change the envelope's structure.
#include <cstddef>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::platform::cast {

inline constexpr std::size_t maxSoapAnswerBytes = 64 * 1024;

using SoapArguments = std::vector<std::pair<std::string, std::string>>;

// A UPnP control call that did not give its out arguments.
struct UpnpError {
  enum class Kind {
    unreachable,  // no answer (refused, timed out, the renderer is gone)
    fault,        // the renderer refused the action (a SOAP fault with its UPnPError)
    malformed,    // an answer that is no SOAP answer to the action
  };
  Kind kind = Kind::unreachable;
  int code = 0;  // the UPnPError's errorCode, for a fault (701 "transition not available", 714 …)
  std::string message;
  std::string description() const { return message; }
};

// The body of a POST to the service's control URL, and its SOAPACTION header's value.
std::string soapRequestBody(std::string_view serviceType, std::string_view action, const SoapArguments& arguments);
std::string soapActionHeader(std::string_view serviceType, std::string_view action);

// The out arguments of `action`'s answer (by name), or the fault it carries. `httpStatus` is the
// answer's status: 200 for a result, 500 for a fault.
std::expected<std::map<std::string, std::string>, UpnpError> parseSoapAnswer(std::string_view xml, int httpStatus,
                                                                             std::string_view action);

}  // namespace tamsel::platform::cast
