#pragma once
// Small GLib helpers for platform's GLib backends (session, keychain); never in a widely included
// header.
#include <memory>
#include <string>

#include <gio/gio.h>

#include "platform/os/clock.h"

namespace tamsel::platform::session {

// Frees a GLib error when it goes out of scope.
struct GErrorHolder {
  GError* error = nullptr;
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const { return error != nullptr ? error->message : "unknown error"; }
};

// A GCancellable cancelled once `timeout` has passed on `clock`: bounds one blocking GLib call.
std::shared_ptr<GCancellable> cancelAfter(Clock& clock, Clock::Duration timeout);

}  // namespace tamsel::platform::session
