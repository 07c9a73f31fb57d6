#include "platform/audio_device/pulse_connection.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include "platform/base/check.h"

namespace tamsel::platform {

PulseServer PulseServer::fromEnvironment() {
  if (const char* server = std::getenv("PULSE_SERVER"); server != nullptr && *server != '\0') return {server};
  if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime != nullptr && *runtime != '\0') {
    return {std::string("unix:") + runtime + "/native"};
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    return {std::string("unix:") + runtime + "/pulse/native"};
  }
  return {"unix:/run/user/" + std::to_string(::getuid()) + "/pulse/native"};
}

struct PulseConnection::Loop {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  ~Loop() {
    if (loop == nullptr) return;
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }
};

PulseConnection::Lock::Lock(const PulseConnection& connection) : loop_(connection.loop_->loop) {
  pa_threaded_mainloop_lock(loop_);
}
PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

PulseConnection::PulseConnection(PulseServer server, Clock& clock, Clock::Duration timeout)
    : server_(std::move(server)), clock_(clock), timeout_(timeout), loop_(std::make_shared<Loop>()) {}

std::expected<std::shared_ptr<PulseConnection>, AudioError> PulseConnection::connect(PulseServer server, Clock& clock,
                                                                                     Clock::Duration timeout,
                                                                                     std::string clientName) {
  const std::string step = "connect to PulseAudio at " + server.address;
  std::shared_ptr<PulseConnection> connection(new PulseConnection(std::move(server), clock, timeout));
  auto* loop = connection->loop_->loop;
  if (loop == nullptr) return std::unexpected(AudioError{step, "cannot make a main loop"});
  pa_threaded_mainloop_set_name(loop, "org.tamsel.audio.pulse");
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, clientName.c_str());
  connection->context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), clientName.c_str(), properties);
  pa_proplist_free(properties);
  if (connection->context_ == nullptr) return std::unexpected(AudioError{step, "cannot make a context"});
  pa_context_set_state_callback(connection->context_, &PulseConnection::contextState, connection.get());
  if (pa_threaded_mainloop_start(loop) < 0) return std::unexpected(AudioError{step, "cannot start the main loop"});
  Lock lock(*connection);
  if (pa_context_connect(connection->context_, connection->server_.address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(AudioError{step, connection->lastError()});
  }
  const bool ready = connection->wait([&] {
    const auto state = pa_context_get_state(connection->context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  const auto state = pa_context_get_state(connection->context_);
  if (state != PA_CONTEXT_READY) {
    const std::string detail =
        !ready ? "no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count()) + " ms"
               : connection->lastError();
    return std::unexpected(AudioError{step, detail});
  }
  connection->alive_ = true;
  return connection;
}

PulseConnection::~PulseConnection() {
  if (context_ != nullptr) {
    {
      Lock lock(*this);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    context_ = nullptr;
  }
}

void PulseConnection::contextState(pa_context* context, void* self) {
  auto* connection = static_cast<PulseConnection*>(self);
  const auto state = pa_context_get_state(context);
  if (!PA_CONTEXT_IS_GOOD(state) && connection->alive_) {
    connection->alive_ = false;
    std::vector<std::function<void()>> listeners;
    for (auto& [id, died] : connection->deathListeners_) listeners.push_back(std::move(died));
    connection->deathListeners_.clear();
    for (auto& died : listeners) died();
  }
  connection->signal();
}

bool PulseConnection::wait(const std::function<bool()>& done) const {
  TAMSEL_CHECK(!onLoopThread(), "PulseConnection.wait on the loop's thread");
  // The deadline signals the loop from the clock's thread; the wake holds the loop only weakly.
  struct Deadline {
    std::atomic<bool> passed{false};
    std::atomic<bool> over{false};  // the wait has returned: nothing to wake
  };
  auto deadline = std::make_shared<Deadline>();
  std::weak_ptr<Loop> weakLoop = loop_;
  clock_.wakeAt(clock_.now() + timeout_, [weakLoop, deadline] {
    if (deadline->over) return;
    if (auto loop = weakLoop.lock()) {
      pa_threaded_mainloop_lock(loop->loop);
      deadline->passed = true;
      pa_threaded_mainloop_signal(loop->loop, 0);
      pa_threaded_mainloop_unlock(loop->loop);
    }
  });
  for (;;) {
    const bool finished = done();
    if (finished || deadline->passed || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      deadline->over = true;
      return finished;
    }
    pa_threaded_mainloop_wait(loop_->loop);
  }
}

void PulseConnection::signal() const { pa_threaded_mainloop_signal(loop_->loop, 0); }

bool PulseConnection::alive() const { return alive_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)); }

std::string PulseConnection::lastError() const { return pa_strerror(pa_context_errno(context_)); }

std::optional<std::string> PulseConnection::waitUntilConnected(pa_stream* stream, int connectStatus) const {
  if (connectStatus < 0) return lastError();
  const bool answered = wait([stream] {
    const auto state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (answered && pa_stream_get_state(stream) == PA_STREAM_READY) return std::nullopt;
  return answered || !alive() ? lastError() : std::string("no answer in time");
}

bool PulseConnection::onLoopThread() const { return pa_threaded_mainloop_in_thread(loop_->loop) != 0; }

PulseConnection::ListenerID PulseConnection::onDeath(std::function<void()> died) {
  Lock lock(*this);
  const auto id = nextListener_++;
  deathListeners_.emplace(id, std::move(died));
  return id;
}

void PulseConnection::removeDeathListener(ListenerID id) { deathListeners_.erase(id); }

}  // namespace tamsel::platform
