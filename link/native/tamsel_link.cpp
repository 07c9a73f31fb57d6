#include "link/native/tamsel_link.h"

#include "link/native/log_forwarding.h"

extern "C" void tamsel_link_set_log_callback(tamsel_link_log_callback callback, void* context, int32_t max_level) {
  tamsel::link::native::setLogCallback(callback, context, max_level);
}
