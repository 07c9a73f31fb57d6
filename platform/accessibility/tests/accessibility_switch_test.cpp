// The desktop's accessibility kept on while the program runs: against a stand-in org.a11y.Bus on a
// private session bus (the properties as at-spi-bus-launcher serves them), and the failures through
// the in-memory twin.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accessibility/accessibility_switch.h"
#include "platform/accessibility/accessibility_switch_dbus.h"
#include "platform/accessibility/accessibility_switch_memory.h"
#include "platform/session/tests/private_bus.h"
#include "platform/session/tests/served_object.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::accessibility {
namespace {

namespace fs = std::filesystem;
using session::SessionBus;

// org.a11y.Bus's org.a11y.Status on one connection, its two properties writable as the launcher's are.
class StandInA11yBus {
 public:
  StandInA11yBus(std::shared_ptr<SessionBus> bus, AccessibilityStatus status)
      : status_(status),
        served_(std::move(bus), "org.a11y.Bus", "/org/a11y/bus",
                "<node><interface name='org.a11y.Status'><property name='IsEnabled' type='b' access='readwrite'/>"
                "<property name='ScreenReaderEnabled' type='b' access='readwrite'/></interface></node>",
                vtable, this) {}
  AccessibilityStatus status() const {
    std::lock_guard lock(mutex_);
    return status_;
  }
  void setScreenReader(bool on) {
    std::lock_guard lock(mutex_);
    status_.screenReaderEnabled = on;
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  static GVariant* get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<StandInA11yBus*>(data);
    std::lock_guard lock(self->mutex_);
    return g_variant_new_boolean(std::string_view(name) == "IsEnabled" ? self->status_.enabled
                                                                       : self->status_.screenReaderEnabled);
  }
  static gboolean set(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* value,
                      GError**, gpointer data) {
    auto* self = static_cast<StandInA11yBus*>(data);
    std::lock_guard lock(self->mutex_);
    (std::string_view(name) == "IsEnabled" ? self->status_.enabled : self->status_.screenReaderEnabled) =
        g_variant_get_boolean(value) != FALSE;
    ++self->writes_;
    return TRUE;
  }
  static constexpr GDBusInterfaceVTable vtable{nullptr, get, set, {}};
  mutable std::mutex mutex_;
  AccessibilityStatus status_;
  int writes_ = 0;
  session::testing::ServedObject served_;  // last: it goes first, before the state its handlers use
};

struct Lines {
  std::vector<std::string> lines;
  AccessibilityKeptOn::Log log() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(AccessibilityKeptOn, SwitchesTheDesktopsAccessibilityOnWhileRunningAndGivesTheUsersSettingBack) {
  struct Case {
    const char* name;
    bool onAtStart;
    bool markerFromAKilledRun;
    bool screenReaderStartsMeanwhile;
    bool onAfterQuit;
    int writes;
    const char* startLine;
  };
  const Case cases[] = {
      {"off: on while running, off at quit", false, false, false, false, 2, "switched the desktop's accessibility on"},
      {"was already on: left on at quit", true, false, false, true, 0, "is on already; left as it is"},
      {"left on by a killed run: off at quit", true, true, false, false, 1, "from an earlier run"},
      {"a screen reader started meanwhile: left on", false, false, true, true, 1, "switched the desktop's accessibility on"},
  };
  session::testing::PrivateBus bus;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::TempFolder folder("a11y-switch");
    const fs::path marker = folder.path() / "accessibility-on";
    if (c.markerFromAKilledRun) std::ofstream(marker) << "on\n";
    auto server = bus.connect();
    auto client = bus.connect();
    ASSERT_TRUE(server && client);
    StandInA11yBus standIn(server, {.enabled = c.onAtStart});
    Lines log;
    AccessibilityKeptOn kept(std::make_unique<DBusAccessibilitySwitch>(client), marker, log.log());
    EXPECT_TRUE(standIn.status().enabled);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find(c.startLine), std::string::npos) << log.lines[0];
    // The marker exists exactly while the switch is on through this program.
    EXPECT_EQ(fs::exists(marker), !c.onAtStart || c.markerFromAKilledRun);

    if (c.screenReaderStartsMeanwhile) standIn.setScreenReader(true);
    kept.restore();
    kept.restore();  // a second quit path changes nothing
    EXPECT_EQ(standIn.status().enabled, c.onAfterQuit);
    EXPECT_EQ(standIn.writes(), c.writes);
    EXPECT_FALSE(fs::exists(marker));
  }
}

TEST(AccessibilityKeptOn, WithoutTheAccessibilityBusItSaysWhyAndChangesNothing) {
  session::testing::PrivateBus bus;
  auto client = bus.connect();
  ASSERT_TRUE(client);
  platform::testing::TempFolder folder("a11y-switch");
  Lines log;
  AccessibilityKeptOn kept(std::make_unique<DBusAccessibilitySwitch>(client), folder.path() / "accessibility-on", log.log());
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("cannot be read ("), std::string::npos) << log.lines[0];
  EXPECT_NE(log.lines[0].find("org.a11y.Bus"), std::string::npos) << log.lines[0];
  EXPECT_FALSE(kept.switchedOnHere());
  kept.restore();
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(AccessibilityKeptOn, ARefusedSwitchOnKeepsNoMarkerAndARefusedSwitchBackLeavesItToTheNextStart) {
  platform::testing::TempFolder folder("a11y-switch");
  const fs::path marker = folder.path() / "accessibility-on";
  AccessibilitySwitchMemory::World world;
  Lines log;
  {
    // Refused at start: nothing of it kept, nothing to give back.
    world.writeFailure = "Access denied";
    AccessibilityKeptOn kept(std::make_unique<AccessibilitySwitchMemory>(world), marker, log.log());
    EXPECT_FALSE(kept.switchedOnHere());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(log.lines.back().find("cannot switch the desktop's accessibility on (Access denied)"), std::string::npos);
  }
  world.writeFailure.reset();
  {
    AccessibilityKeptOn kept(std::make_unique<AccessibilitySwitchMemory>(world), marker, log.log());
    EXPECT_TRUE(world.status.enabled);
    // Refused at quit: the marker stays, so that the next start takes the switch over.
    world.writeFailure = "Access denied";
    kept.restore();
    EXPECT_TRUE(world.status.enabled);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_NE(log.lines.back().find("cannot switch the desktop's accessibility back off"), std::string::npos);
  }
  world.writeFailure.reset();
  AccessibilityKeptOn next(std::make_unique<AccessibilitySwitchMemory>(world), marker, log.log());
  EXPECT_TRUE(next.switchedOnHere());
  next.restore();
  EXPECT_FALSE(world.status.enabled);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace tamsel::platform::accessibility
