#pragma once
// The receiving end of the application link inside the input method: the link client hands it every
// welcome and message on a link thread, and it moves the work onto the main thread. After a welcome
// it tells the application `attach` when an input controller is active.
#include <functional>

#include "input-method/app_client_factory.h"
#include "input-method/bridge.h"
#include "input-method/main_stall_watchdog.h"

namespace tamsel::input_method {

class ImeDispatch {
 public:
  ImeDispatch(Bridge& bridge, MainStallWatchdog& watchdog, std::function<void(std::function<void()>)> main)
      : bridge_(bridge), watchdog_(watchdog), main_(std::move(main)) {}

  void welcomed(AppClientFactory::Send send);
  // Application messages are not acted on yet: the message only reaches the main thread.
  void handle(const protocol::TamselToInput& message, AppClientFactory::Send send);

  // The link client's hand-over to this dispatch, with the Bridge told of every loss on the main thread.
  AppClientFactory::Dispatch linkDispatch();

 private:
  Bridge& bridge_;
  MainStallWatchdog& watchdog_;
  std::function<void(std::function<void()>)> main_;
};

}  // namespace tamsel::input_method
