#include "input-method/ime_dispatch.h"

namespace tamsel::input_method {

void ImeDispatch::welcomed(AppClientFactory::Send send) {
  main_([this, send = std::move(send)] {
    watchdog_.during("app welcome", [&] {
      if (bridge_.bestActiveEntry()) send(protocol::InputToTamsel{protocol::InputToTamsel::Attach{}});
    });
  });
}

void ImeDispatch::handle(const protocol::TamselToInput& message, AppClientFactory::Send) {
  main_([this, label = "app message " + std::string(message.name())] { watchdog_.during(label, [] {}); });
}

AppClientFactory::Dispatch ImeDispatch::linkDispatch() {
  return {.welcomed = [this](AppClientFactory::Send send) { welcomed(std::move(send)); },
          .handle = [this](const protocol::TamselToInput& message, AppClientFactory::Send send) {
            handle(message, std::move(send));
          },
          .disconnected = [this] { main_([this] { bridge_.appDisconnected(); }); }};
}

}  // namespace tamsel::input_method
