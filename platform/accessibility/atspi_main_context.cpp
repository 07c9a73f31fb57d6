#include "platform/accessibility/atspi_main_context.h"

#include <atomic>

#include <atspi/atspi.h>
#include <dlfcn.h>

namespace tamsel::platform::accessibility {

namespace {
std::atomic<GMainContext*> chosenContext{nullptr};
}  // namespace

void setAtspiMainContext(GMainContext* context) {
  chosenContext.store(context);
  atspi_set_main_context(context);
}

}  // namespace tamsel::platform::accessibility

// libatspi hangs each application's direct connection on the default main context, whatever context
// it was told to use (atspi_set_main_context moves only the connections that exist by then). The
// default context is the main thread's (Qt's loop in Tamsel, IBus's in TamselInput): it dispatched an
// application's connection while a reader on another thread was waiting on it, which crashed inside
// libdbus and corrupted the heap. libatspi calls this function through its exported name, so this
// definition, first in the lookup, takes those calls and hands them on with the chosen context.
extern "C" void atspi_dbus_connection_setup_with_g_main(DBusConnection* connection, GMainContext* context) {
  using Setup = void (*)(DBusConnection*, GMainContext*);
  static const auto libatspis = reinterpret_cast<Setup>(dlsym(RTLD_NEXT, "atspi_dbus_connection_setup_with_g_main"));
  GMainContext* chosen = tamsel::platform::accessibility::chosenContext.load();
  if (chosen != nullptr && (context == nullptr || context == g_main_context_default())) context = chosen;
  libatspis(connection, context);
}
