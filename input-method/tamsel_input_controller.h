#pragma once
// The input method's IMKInputController: one per client text context. It keeps no dictation state:
// it reports activation, deactivation, key-downs and external commits to the Bridge, turns the
// Bridge's answer into at most one message for the application, labels the work for the stall
// watchdog, and consumes no key.
#include <functional>
#include <memory>

#include "input-method/bridge.h"
#include "input-method/main_stall_watchdog.h"
#include "platform/input_method_kit/imk_server.h"

namespace tamsel::input_method {

// What every controller of the process shares.
struct ControllerContext {
  Bridge& bridge;
  MainStallWatchdog& watchdog;
  std::function<void(const protocol::InputToTamsel&)> send;
  std::function<void(const std::string&)> log;
};

class TamselInputController final : public platform::input_method_kit::IMKInputController {
 public:
  TamselInputController(platform::input_method_kit::IMKServer& server,
                        std::shared_ptr<platform::input_method_kit::IMKTextInput> client, ControllerContext& context);
  void activateServer(platform::input_method_kit::IMKTextInput& sender) override;
  void deactivateServer(platform::input_method_kit::IMKTextInput& sender) override;
  bool handle(const platform::input_method_kit::KeyEvent& event, platform::input_method_kit::IMKTextInput& sender) override;
  void inputControllerWillClose() override;
  void commitComposition(platform::input_method_kit::IMKTextInput& sender) override;

  const ControllerHandle& ref() const { return self_; }

  // The factory an IMKServer makes controllers with.
  static platform::input_method_kit::IMKServer::ControllerFactory factory(ControllerContext& context);

 private:
  ControllerContext& context_;
  ControllerHandle self_;
};

}  // namespace tamsel::input_method
