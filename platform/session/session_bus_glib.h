#pragma once
// The GLib side of SessionBus, for the D-Bus backends of platform/ only (this folder's and the IBus
// backends of platform/input_method_kit and platform/input_sources, which connect it to the IBus bus).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "platform/session/glib_support.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::session {

struct SessionBus::Impl {
  GDBusConnection* connection = nullptr;
  GMainContext* context = nullptr;  // the bus thread's: signal handlers and replies run there (a reference)
  GMainLoop* loop = nullptr;        // a reference; the thread holds its own to both
  std::thread thread;
  Clock* clock = nullptr;  // bounds the calls that wait for the bus, as connect did
  Clock::Duration timeout{};

  ~Impl();
  // Runs `work` on the bus thread and returns at once.
  void post(std::function<void()> work);
  // Runs `work` on the bus thread and waits for it (our own thread: it always answers); runs it
  // at once when called on the bus thread.
  void invoke(const std::function<void()>& work);
  // Waits until the bus has handled every message this connection sent so far (the bus's GetId, which
  // it answers in order), bounded like connect; false when the bus did not answer.
  bool roundTrip();
  // On the bus thread only: calls a method whose reply is one "u" without waiting, and hands the
  // number, or none and the error's text, to `done` on the bus thread.
  void callForNumber(const char* destination, const char* path, const char* interface, const char* method,
                     GVariant* arguments, std::function<void(std::optional<guint32>, const std::string& error)> done);
};

}  // namespace tamsel::platform::session
