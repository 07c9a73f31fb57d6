#include "input-method/tamsel_input_controller.h"

namespace tamsel::input_method {

using platform::input_method_kit::IMKServer;
using platform::input_method_kit::IMKTextInput;
using platform::input_method_kit::KeyEvent;

TamselInputController::TamselInputController(IMKServer& server, std::shared_ptr<IMKTextInput> client,
                                             ControllerContext& context)
    : IMKInputController(server, client),
      context_(context),
      self_(std::make_shared<ControllerRef>(ControllerRef{platform::Uuid::random(), std::move(client)})) {
  context_.log("init! with a server, delegate, client");
}

void TamselInputController::activateServer(IMKTextInput& sender) {
  context_.watchdog.during("activateServer", [&] {
    auto event = context_.bridge.activate(self_, context_.bridge.frontmostProcessIdentifier());
    if (event != Bridge::ActivationEvent::none) {
      context_.send(protocol::InputToTamsel{protocol::InputToTamsel::Attach{}});
    } else if (context_.bridge.isIdle()) {
      context_.send(protocol::InputToTamsel{protocol::InputToTamsel::ClientActivated{}});
    }
  });
  IMKInputController::activateServer(sender);
}

void TamselInputController::deactivateServer(IMKTextInput& sender) {
  context_.watchdog.during("deactivateServer", [&] {
    context_.bridge.deactivate(self_);
    if (context_.bridge.isIdle() || !context_.bridge.bestActiveEntry()) {
      context_.send(protocol::InputToTamsel{protocol::InputToTamsel::ActivationRevoked{}});
    }
  });
  IMKInputController::deactivateServer(sender);
}

bool TamselInputController::handle(const KeyEvent& event, IMKTextInput&) {
  if (event.type != platform::sim::KeyEventType::keyDown) return false;
  context_.watchdog.during("handle(keyDown)", [&] {
    context_.bridge.userInput(context_.bridge.frontmostProcessIdentifier(), event.timestamp, "key");
    if (context_.bridge.userTookOver(self_)) {
      context_.send(protocol::InputToTamsel{protocol::InputToTamsel::KeyEvent{"typed", event.keyCode, ""}});
    }
  });
  return false;
}

void TamselInputController::inputControllerWillClose() {
  auto front = context_.bridge.frontmostProcessIdentifier();
  context_.log("CONTROLLER close route=" + self_->routeIdentity.uuidString().substr(0, 8) +
               " frontmost=" + std::to_string(front.value_or(-1)));
  IMKInputController::inputControllerWillClose();
}

void TamselInputController::commitComposition(IMKTextInput& sender) {
  context_.watchdog.during("commitComposition", [&] {
    context_.log("commitComposition (external commit — click/focus change)");
    context_.bridge.commitComposition(self_);
  });
  IMKInputController::commitComposition(sender);
}

IMKServer::ControllerFactory TamselInputController::factory(ControllerContext& context) {
  return [&context](IMKServer& server, std::shared_ptr<IMKTextInput> client) {
    return std::make_unique<TamselInputController>(server, std::move(client), context);
  };
}

}  // namespace tamsel::input_method
