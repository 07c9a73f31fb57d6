#include "platform/input_method_kit/imk_server.h"

namespace tamsel::platform::input_method_kit {

IMKInputController& IMKServer::controllerFor(std::int64_t controller, std::int64_t field) {
  auto& slot = controllers_[controller];
  if (!slot) slot = factory_(*this, makeClient(field));
  return *slot;
}

void IMKServer::activated(std::int64_t controller, std::int64_t field) {
  auto& c = controllerFor(controller, field);
  c.activateServer(c.client());
}

void IMKServer::deactivated(std::int64_t controller, std::int64_t field) {
  auto& c = controllerFor(controller, field);
  c.deactivateServer(c.client());
}

void IMKServer::committed(std::int64_t controller, std::int64_t field) {
  auto& c = controllerFor(controller, field);
  c.commitComposition(c.client());
}

bool IMKServer::handled(std::int64_t controller, std::int64_t field, const KeyEvent& event) {
  auto& c = controllerFor(controller, field);
  return c.handle(event, c.client());
}

void IMKServer::willClose(std::int64_t controller) {
  auto found = controllers_.find(controller);
  if (found == controllers_.end()) return;
  auto closing = std::move(found->second);
  controllers_.erase(found);
  closing->inputControllerWillClose();
}

}  // namespace tamsel::platform::input_method_kit
