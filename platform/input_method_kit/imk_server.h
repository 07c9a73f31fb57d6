#pragma once
// InputMethodKit's server and controllers. An IMKServer serves one input source; the system makes
// one IMKInputController per client text context that selects it (through the factory) and calls
// it, on the main thread, when that context is activated or deactivated, for each key-down (false
// passes the key on to the client), to commit the composition (a click or a focus change), and
// before it closes. paletteWillTerminate() is the server's termination notice.
//
// Backends: imk_server_memory.h (a DeskWorld in this process), imk_server_sim.h (the simulated
// desktop, tamsel-simdesk).
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <memory>
#include <string>

#include "platform/input_method_kit/imk_text_input.h"

namespace tamsel::platform::input_method_kit {

class IMKServer;

class IMKInputController {
 public:
  IMKInputController(IMKServer& server, std::shared_ptr<IMKTextInput> client)
      : server_(server), client_(std::move(client)) {}
  virtual ~IMKInputController() = default;
  virtual void activateServer(IMKTextInput& sender) { (void)sender; }
  virtual void deactivateServer(IMKTextInput& sender) { (void)sender; }
  virtual bool handle(const KeyEvent& event, IMKTextInput& sender) { return (void)event, (void)sender, false; }
  virtual void commitComposition(IMKTextInput& sender) { (void)sender; }
  virtual void inputControllerWillClose() {}
  IMKTextInput& client() const { return *client_; }
  IMKServer& server() const { return server_; }

 private:
  IMKServer& server_;
  std::shared_ptr<IMKTextInput> client_;
};

class IMKServer {
 public:
  using ControllerFactory = std::function<std::unique_ptr<IMKInputController>(IMKServer&, std::shared_ptr<IMKTextInput>)>;
  IMKServer(std::string name, std::string bundleIdentifier, ControllerFactory factory)
      : name_(std::move(name)), bundleIdentifier_(std::move(bundleIdentifier)), factory_(std::move(factory)) {}
  virtual ~IMKServer() = default;
  IMKServer(const IMKServer&) = delete;
  IMKServer& operator=(const IMKServer&) = delete;

  const std::string& name() const { return name_; }
  const std::string& bundleIdentifier() const { return bundleIdentifier_; }
  // Stops serving: the desktop forgets the input method (a composition left in a field is unmarked
  // where it stands). True when the server was serving.
  virtual bool paletteWillTerminate() = 0;
  std::size_t controllerCount() const { return controllers_.size(); }
  // Called once, on the main thread, when the desktop side's connection ends under a serving input
  // method (the IBus daemon quit or restarted, the compositor went): nothing written from then on
  // reaches a field, and the program should leave so that the desktop's next one serves.
  void setConnectionLost(std::function<void(const std::string& reason)> handler) { connectionLost_ = std::move(handler); }

 protected:
  void connectionLost(const std::string& reason) {
    if (auto handler = std::exchange(connectionLost_, nullptr)) handler(reason);
  }
  virtual std::shared_ptr<IMKTextInput> makeClient(std::int64_t field) = 0;
  // The desktop's calls, routed to the controller of `controller` (made on first use).
  void activated(std::int64_t controller, std::int64_t field);
  void deactivated(std::int64_t controller, std::int64_t field);
  void committed(std::int64_t controller, std::int64_t field);
  void willClose(std::int64_t controller);
  bool handled(std::int64_t controller, std::int64_t field, const KeyEvent& event);

 private:
  IMKInputController& controllerFor(std::int64_t controller, std::int64_t field);

  std::string name_;
  std::string bundleIdentifier_;
  ControllerFactory factory_;
  std::function<void(const std::string& reason)> connectionLost_;
  std::map<std::int64_t, std::unique_ptr<IMKInputController>> controllers_;
};

}  // namespace tamsel::platform::input_method_kit
