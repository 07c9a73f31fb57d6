#pragma once
// Test support: a stand-in service's one object on a bus connection (PrivateBus::connect()): the
// interface that `xml` describes, served at `path` through `vtable` (its calls and property reads on
// the connection's thread, with `data`), under the well-known `name`; unregistered when the value goes.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/session/glib_support.h"
#include "platform/session/session_bus_glib.h"

namespace tamsel::platform::session::testing {

class ServedObject {
 public:
  ServedObject(std::shared_ptr<SessionBus> bus, const char* name, const char* path, const char* xml,
               const GDBusInterfaceVTable& vtable, void* data)
      : bus_(std::move(bus)) {
    GErrorHolder error;
    node_ = g_dbus_node_info_new_for_xml(xml, &error.error);
    EXPECT_NE(node_, nullptr) << error.text();
    if (node_ == nullptr) return;
    // Registered on the connection's own thread, where its handlers then run.
    bus_->impl().invoke([&] {
      registration_ = g_dbus_connection_register_object(bus_->impl().connection, path, node_->interfaces[0], &vtable,
                                                        data, nullptr, nullptr);
    });
    GVariant* owned = g_dbus_connection_call_sync(bus_->impl().connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    EXPECT_NE(owned, nullptr) << "the name " << name;
    if (owned) g_variant_unref(owned);
  }
  ~ServedObject() {
    if (node_ == nullptr) return;
    bus_->impl().invoke([this] { g_dbus_connection_unregister_object(bus_->impl().connection, registration_); });
    g_dbus_node_info_unref(node_);
  }
  ServedObject(const ServedObject&) = delete;
  ServedObject& operator=(const ServedObject&) = delete;

 private:
  std::shared_ptr<SessionBus> bus_;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
};

}  // namespace tamsel::platform::session::testing
