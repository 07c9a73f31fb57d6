#pragma once
// The Accessibility interface of the simulated desktop: every call is one request to the broker,
// which answers for the element's application. A request that gets no answer within the messaging
// time-out (by default 6 s, as the system's) fails with kAXErrorCannotComplete.
#include <map>
#include <memory>
#include <mutex>

#include "platform/accessibility/accessibility.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::accessibility {

class AccessibilitySim final : public Accessibility {
 public:
  AccessibilitySim(std::shared_ptr<sim::SimDeskClient> client, std::int32_t pid) : client_(std::move(client)), pid_(pid) {}
  bool isProcessTrusted() const override;
  bool isSecureEventInputEnabled() const override;
  std::int32_t processIdentifier() const override { return pid_; }
  std::expected<AXValue, AXError> copyAttributeValue(const AXElementRef& element, std::string_view attribute) const override;
  AXError setAttributeValue(const AXElementRef& element, std::string_view attribute, const AXValue& value) override;
  std::expected<bool, AXError> isAttributeSettable(const AXElementRef& element, std::string_view attribute) const override;
  std::expected<AXValue, AXError> copyParameterizedAttributeValue(const AXElementRef& element, std::string_view attribute,
                                                                 const AXValue& parameter) const override;
  AXError performAction(const AXElementRef& element, std::string_view action) override;
  AXError setMessagingTimeout(const AXElementRef& element, double seconds) override;

  static constexpr double defaultMessagingTimeout = 6;

 private:
  Clock::Duration timeoutFor(const AXElementRef& element) const;

  std::shared_ptr<sim::SimDeskClient> client_;
  std::int32_t pid_;
  mutable std::mutex lock_;
  double defaultTimeout_ = defaultMessagingTimeout;
  std::map<std::tuple<int, std::int32_t, std::int64_t>, double> timeouts_;
};

}  // namespace tamsel::platform::accessibility
