#pragma once
// One connection to a PulseAudio server (or pipewire-pulse): a threaded main loop that owns the
// context and runs every callback of the streams made on it. The loop's thread is the capture
// streams' render thread.
//
// Threads and locks: everything that touches the context or its streams holds the loop's lock
// (Lock); callbacks run on the loop's thread with that lock held, so taking it from elsewhere
// waits for a running callback to end. Never take it on the loop's thread. Waits are bounded by
// the connection's timeout on its platform::Clock.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_device/audio_error.h"
#include "platform/os/clock.h"

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace tamsel::platform {

struct PulseServer {
  std::string address;  // "unix:/run/user/1000/pulse/native", "tcp:host:4713", …
  // $PULSE_SERVER, else the native socket in $PULSE_RUNTIME_PATH or $XDG_RUNTIME_DIR/pulse.
  static PulseServer fromEnvironment();
};

class PulseConnection {
 public:
  // Connects without starting a server; fails with the step and the server's address named when
  // the server refuses or does not answer within `timeout` on `clock`.
  static std::expected<std::shared_ptr<PulseConnection>, AudioError> connect(
      PulseServer server, Clock& clock, Clock::Duration timeout = std::chrono::seconds(2), std::string clientName = "Tamsel");
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  const PulseServer& server() const { return server_; }
  pa_context* context() const { return context_; }
  Clock& clock() const { return clock_; }

  // Holds the loop's lock.
  class Lock {
   public:
    explicit Lock(const PulseConnection& connection);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  // With the lock held: waits until `done()` holds (checked after every signal of the loop), the
  // connection dies, or the timeout passes. True when `done()` held.
  bool wait(const std::function<bool()>& done) const;
  // With the lock held, from a callback: wakes wait().
  void signal() const;
  // With the lock held: whether the context is still connected, and its last error in the server's words.
  bool alive() const;
  std::string lastError() const;
  bool onLoopThread() const;
  // With the lock held, given the status of pa_stream_connect_*: waits until the stream is ready;
  // the reason when it failed or did not answer in time.
  std::optional<std::string> waitUntilConnected(pa_stream* stream, int connectStatus) const;

  // `died` runs once on the loop's thread, with the lock held, when the server goes away.
  using ListenerID = std::uint64_t;
  ListenerID onDeath(std::function<void()> died);
  void removeDeathListener(ListenerID id);  // with the lock held

 private:
  struct Loop;  // the main loop; pending clock wakes keep it alive while they signal it
  PulseConnection(PulseServer server, Clock& clock, Clock::Duration timeout);
  static void contextState(pa_context* context, void* self);

  PulseServer server_;
  Clock& clock_;
  Clock::Duration timeout_;
  std::shared_ptr<Loop> loop_;
  pa_context* context_ = nullptr;
  bool alive_ = false;
  std::map<ListenerID, std::function<void()>> deathListeners_;
  ListenerID nextListener_ = 1;
};

}  // namespace tamsel::platform
