#pragma once
// SimDeskDriver: the test driver of the simulated desktop in C++ (simdesk.py is its python twin):
// launch and end applications, add windows and fields, focus, click, type, press and release keys
// with flags, switch the frontmost application, select input sources and read a field back. Every
// call is one request; a refused or lost request is an error naming the operation.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/desk_world.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::sim {

class SimDeskDriver {
 public:
  explicit SimDeskDriver(std::shared_ptr<SimDeskClient> client) : client_(std::move(client)) {}
  SimDeskClient& client() const { return *client_; }

  std::expected<std::int32_t, SimDeskError> launch(const std::string& bundleID, const std::string& name);
  std::expected<void, SimDeskError> terminate(std::int32_t pid);
  std::expected<void, SimDeskError> activate(std::int32_t pid);
  std::expected<std::optional<std::int32_t>, SimDeskError> frontmost();
  std::expected<std::int64_t, SimDeskError> addWindow(std::int32_t pid, const std::string& title, Rect frame);
  std::expected<std::int64_t, SimDeskError> addField(std::int64_t window, const FieldSpec& spec);
  std::expected<void, SimDeskError> focus(std::int64_t field);
  std::expected<void, SimDeskError> click(Point location, int button = 0);
  std::expected<std::vector<KeyDelivery>, SimDeskError> type(const std::string& text);
  std::expected<KeyDelivery, SimDeskError> key(const KeyEvent& event);
  // A key-down and its key-up; the key-down's delivery.
  std::expected<KeyDelivery, SimDeskError> press(std::uint16_t keyCode, std::uint64_t flags = 0,
                                                 const std::string& characters = "", std::int64_t userData = 0);
  std::expected<DeskField, SimDeskError> field(std::int64_t field);
  std::expected<std::int32_t, SimDeskError> selectInputSource(const std::string& sourceID);

 private:
  std::shared_ptr<SimDeskClient> client_;
};

}  // namespace tamsel::platform::sim
