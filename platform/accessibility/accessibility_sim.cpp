#include "platform/accessibility/accessibility_sim.h"

#include <nlohmann/json.hpp>

#include "platform/sim/desk_json.h"

namespace tamsel::platform::accessibility {

using nlohmann::json;

namespace {

std::tuple<int, std::int32_t, std::int64_t> key(const AXElementRef& element) {
  return {static_cast<int>(element.kind), element.pid, element.id};
}

// The answer's error code, or kAXErrorCannotComplete when no answer came.
AXError errorOf(const std::expected<json, sim::SimDeskError>& answer) {
  if (!answer) return AXError::cannotComplete;
  return static_cast<AXError>(sim::readInt(*answer, "axError", static_cast<std::int64_t>(AXError::failure)));
}

std::expected<AXValue, AXError> valueOf(const std::expected<json, sim::SimDeskError>& answer) {
  auto error = errorOf(answer);
  if (error != AXError::success) return std::unexpected(error);
  try {
    return sim::axValueFromJSON(sim::readObject(*answer, "value"));
  } catch (const sim::DeskCodingError&) {
    return std::unexpected(AXError::failure);
  }
}

}  // namespace

bool AccessibilitySim::isProcessTrusted() const {
  auto answer = client_->request("ax.trusted");
  return answer && answer->value("trusted", false);
}

bool AccessibilitySim::isSecureEventInputEnabled() const {
  auto answer = client_->request("ax.secureInput");
  return answer && answer->value("on", false);
}

Clock::Duration AccessibilitySim::timeoutFor(const AXElementRef& element) const {
  std::lock_guard lock(lock_);
  auto found = timeouts_.find(key(element));
  double seconds = found != timeouts_.end() ? found->second : defaultTimeout_;
  return std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds));
}

std::expected<AXValue, AXError> AccessibilitySim::copyAttributeValue(const AXElementRef& element,
                                                                    std::string_view attribute) const {
  return valueOf(client_->request("ax.copy", {{"element", sim::toJSON(element)}, {"attribute", attribute}}, timeoutFor(element)));
}

AXError AccessibilitySim::setAttributeValue(const AXElementRef& element, std::string_view attribute, const AXValue& value) {
  json fields;
  try {
    fields = {{"element", sim::toJSON(element)}, {"attribute", attribute}, {"value", sim::toJSON(value)}};
  } catch (const sim::DeskCodingError&) {
    return AXError::illegalArgument;
  }
  return errorOf(client_->request("ax.set", fields, timeoutFor(element)));
}

std::expected<bool, AXError> AccessibilitySim::isAttributeSettable(const AXElementRef& element,
                                                                  std::string_view attribute) const {
  auto answer = client_->request("ax.settable", {{"element", sim::toJSON(element)}, {"attribute", attribute}}, timeoutFor(element));
  auto error = errorOf(answer);
  if (error != AXError::success) return std::unexpected(error);
  return answer->value("settable", false);
}

std::expected<AXValue, AXError> AccessibilitySim::copyParameterizedAttributeValue(const AXElementRef& element,
                                                                                 std::string_view attribute,
                                                                                 const AXValue& parameter) const {
  json fields;
  try {
    fields = {{"element", sim::toJSON(element)}, {"attribute", attribute}, {"parameter", sim::toJSON(parameter)}};
  } catch (const sim::DeskCodingError&) {
    return std::unexpected(AXError::illegalArgument);
  }
  return valueOf(client_->request("ax.param", fields, timeoutFor(element)));
}

AXError AccessibilitySim::performAction(const AXElementRef& element, std::string_view action) {
  return errorOf(client_->request("ax.action", {{"element", sim::toJSON(element)}, {"action", action}}, timeoutFor(element)));
}

AXError AccessibilitySim::setMessagingTimeout(const AXElementRef& element, double seconds) {
  if (!(seconds >= 0)) return AXError::illegalArgument;
  std::lock_guard lock(lock_);
  double value = seconds == 0 ? defaultMessagingTimeout : seconds;
  if (element.kind == AXElementRef::Kind::systemWide) {
    defaultTimeout_ = value;
  } else {
    timeouts_[key(element)] = value;
  }
  return AXError::success;
}

}  // namespace tamsel::platform::accessibility
