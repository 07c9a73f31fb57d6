#pragma once
// The main context that libatspi's connections live on: the accessibility bus's connection and the
// direct connection libatspi opens to each application it talks to.

#include <glib.h>

namespace tamsel::platform::accessibility {

// atspi_set_main_context, and from then on every connection libatspi opens goes on `context` too,
// not only those it has now. Only the loop or the calls that run `context` then dispatch them.
void setAtspiMainContext(GMainContext* context);

}  // namespace tamsel::platform::accessibility
