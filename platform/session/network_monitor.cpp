#include "platform/session/network_monitor.h"

#include <thread>

#include <gio/gio.h>

namespace tamsel::platform::session {

namespace {

// The monitor lives on its own context, iterated by its own thread, so that its property follows
// the system without a GLib loop in the program.
class GioNetworkMonitor final : public NetworkMonitor {
 public:
  ~GioNetworkMonitor() override {
    if (!thread_.joinable()) return;
    // The quit goes through the loop's own context: a quit called before g_main_loop_run began would
    // be lost (run clears it), and the join would wait for ever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return gboolean(G_SOURCE_REMOVE);
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void start(std::function<void(bool)> changed) override {
    changed_ = std::move(changed);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      GNetworkMonitor* monitor = g_network_monitor_get_default();
      g_signal_connect(monitor, "notify::network-metered", G_CALLBACK(&GioNetworkMonitor::onNotify), this);
      report(monitor);
      g_main_loop_run(loop_);
      g_signal_handlers_disconnect_by_data(monitor, this);
      g_main_context_pop_thread_default(context_);
    });
  }

 private:
  static void onNotify(GObject* monitor, GParamSpec*, gpointer self) {
    static_cast<GioNetworkMonitor*>(self)->report(G_NETWORK_MONITOR(monitor));
  }
  void report(GNetworkMonitor* monitor) {
    if (changed_) changed_(g_network_monitor_get_network_metered(monitor) != FALSE);
  }

  std::function<void(bool)> changed_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<NetworkMonitor> makeGioNetworkMonitor() { return std::make_unique<GioNetworkMonitor>(); }

void SettableNetworkMonitor::start(std::function<void(bool)> changed) {
  bool now;
  {
    std::lock_guard lock(mutex_);
    changed_ = std::move(changed);
    now = metered_;
  }
  changed_(now);
}

void SettableNetworkMonitor::set(bool metered) {
  std::function<void(bool)> changed;
  {
    std::lock_guard lock(mutex_);
    metered_ = metered;
    changed = changed_;
  }
  if (changed) changed(metered);
}

}  // namespace tamsel::platform::session
