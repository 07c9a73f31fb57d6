#include "platform/accessibility/atspi_focus_watch.h"

#include <future>
#include <thread>

#include <atspi/atspi.h>

#include "platform/accessibility/atspi_main_context.h"

namespace tamsel::platform::accessibility {

namespace {

constexpr const char* focusEvent = "object:state-changed:focused";
// A role read waits at most this long for an application that does not answer.
constexpr int roleTimeoutMillis = 2000;

}  // namespace

struct AtspiFocusWatch::State {
  std::function<void(bool)> focused;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  AtspiEventListener* listener = nullptr;
  std::thread thread;

  static void onEvent(AtspiEvent* event, void* data) {
    auto* state = static_cast<State*>(data);
    if (event->detail1 == 1 && event->source != nullptr) {
      GError* error = nullptr;
      const bool secure = atspi_accessible_get_role(event->source, &error) == ATSPI_ROLE_PASSWORD_TEXT;
      // An object that cannot say what it is counts as what it claims: not a password field. Its
      // content purpose, where the road gives one, still holds.
      if (error != nullptr) g_error_free(error);
      state->focused(secure);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  // The watch's thread: libatspi is set up on this context and used only here.
  void run(std::promise<std::string>& started) {
    g_main_context_push_thread_default(context);
    std::string failure;
    if (int code = atspi_init(); code != 0 && code != 1) {
      failure = "cannot reach the accessibility bus";
    } else {
      setAtspiMainContext(context);
      atspi_set_timeout(roleTimeoutMillis, roleTimeoutMillis);
      listener = atspi_event_listener_new(&State::onEvent, this, nullptr);
      GError* error = nullptr;
      if (!atspi_event_listener_register(listener, focusEvent, &error)) {
        failure = std::string("cannot listen to the focus: ") + (error != nullptr ? error->message : "no reason given");
      }
      if (error != nullptr) g_error_free(error);
    }
    const bool listening = failure.empty();
    started.set_value(std::move(failure));
    if (listening) g_main_loop_run(loop);
    if (listener != nullptr) {
      if (listening) atspi_event_listener_deregister(listener, focusEvent, nullptr);
      g_object_unref(listener);
      listener = nullptr;
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

std::expected<std::unique_ptr<AtspiFocusWatch>, std::string> AtspiFocusWatch::start(std::function<void(bool)> focused) {
  auto state = std::make_unique<State>();
  state->focused = std::move(focused);
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  std::promise<std::string> started;
  auto failure = started.get_future();
  state->thread = std::thread([raw = state.get(), &started] { raw->run(started); });
  if (auto why = failure.get(); !why.empty()) {
    state->thread.join();
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
    return std::unexpected(why);
  }
  return std::unique_ptr<AtspiFocusWatch>(new AtspiFocusWatch(std::move(state)));
}

AtspiFocusWatch::AtspiFocusWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtspiFocusWatch::~AtspiFocusWatch() {
  // Quit through the loop's own context: a quit before g_main_loop_run began would be lost.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

}  // namespace tamsel::platform::accessibility
