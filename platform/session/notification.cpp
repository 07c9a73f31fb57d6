#include "platform/session/notification.h"

#include "platform/async/main_queue.h"
#include "platform/async/serial_queue.h"

namespace tamsel::platform::session {

DeliveryQueue deliverOn(const SerialQueue& queue) {
  // Copies of a serial queue share its strand.
  return [queue](std::function<void()> work) { queue.async(std::move(work)); };
}

DeliveryQueue deliverOn(MainQueue& queue) {
  return [&queue](std::function<void()> work) { queue.async(std::move(work)); };
}

}  // namespace tamsel::platform::session
