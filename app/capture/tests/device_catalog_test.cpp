// The application's input listing: its order, what it leaves out, its change notices on a
// private PulseAudio server, and the engine's active device when the selected one goes.
#include "app/capture/device_catalog.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "app/capture/audio_engine.h"
#include "app/capture/tests/pulse_inputs.h"
#include "platform/audio_output/null_audio_output.h"

namespace tamsel::app::capture {
namespace {

using testing::eventually;
using testing::PulseInputs;

platform::AudioDevice device(std::string uid, std::string name, int channels, bool isDefault = false) {
  platform::AudioDevice d;
  d.uid = std::move(uid);
  d.name = std::move(name);
  d.inputChannels = channels;
  d.nominalSampleRate = 48000;
  d.isDefault = isDefault;
  return d;
}

std::vector<std::string> uids(const DeviceCatalog::Snapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& entry : snapshot.entries) out.push_back(entry.info.uid);
  return out;
}

TEST(DeviceCatalogListing, DefaultFirstThenNamesCaseInsensitivelyKeepingTheListingOrderOfEqualNames) {
  struct Case {
    const char* what;
    platform::AudioDeviceList list;
    std::vector<std::string> order;
    std::optional<std::string> defaultUID;
  };
  const Case cases[] = {
      {"default first, then by name, case apart",
       {{device("z", "zeta", 1), device("b", "Beta", 2), device("d", "Delta", 1, true), device("a", "alpha", 1)}, "d"},
       {"d", "a", "b", "z"},
       "d"},
      {"names equal but for case keep their order",
       {{device("second", "USB Mic", 1), device("first", "usb mic", 1), device("x", "A", 1)}, std::nullopt},
       {"x", "second", "first"},
       std::nullopt},
      {"an output-only device is not an input", {{device("out", "Speaker", 0), device("in", "Mic", 1)}, "in"}, {"in"}, "in"},
      {"a default the entries do not mark is still named", {{device("in", "Mic", 1)}, "elsewhere"}, {"in"}, "elsewhere"},
      {"accents count, case does not", {{device("e2", "Émile", 1), device("e1", "emile", 1), device("f", "Fritz", 1)}, {}},
       {"e1", "e2", "f"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto snapshot = DeviceCatalog::readInputDevices(c.list);
    EXPECT_EQ(uids(snapshot), c.order);
    EXPECT_EQ(snapshot.defaultUID, c.defaultUID);
  }
}

TEST(DeviceCatalogPulse, ListsTheServersInputsFollowsLoadsAndUnloadsAndSkipsMonitors) {
  PulseInputs pulse({{"zeta", 48000, 1}});
  TAMSEL_REQUIRE_PULSE_INPUTS(pulse);
  const auto fifo = [&](const char* name) { return pulse.server.fifo(name).string(); };
  pulse.load(std::string("module-pipe-source source_name=b1 file=") + fifo("b1") + " source_properties=device.description=Beta");
  pulse.load(std::string("module-pipe-source source_name=alpha channels=4 file=") + fifo("alpha") +
             " source_properties=device.description=alpha");
  pulse.load(std::string("module-pipe-source source_name=b2 file=") + fifo("b2") + " source_properties=device.description=beta");
  // The null source takes no properties: a pipe source stands for the headset.
  pulse.load("module-pipe-source source_name=headset file=" + fifo("headset") +
             " \"source_properties='device.bus=bluetooth device.description=Headset'\"");
  ASSERT_EQ(pulse.server.pactl("set-default-source zeta"), 0);
  ASSERT_TRUE(eventually([&] {
    const auto s = pulse.inputs->snapshot();
    return s.entries.size() == 5 && s.defaultUID == "zeta";
  })) << ::testing::PrintToString(uids(pulse.inputs->snapshot()));

  const auto snapshot = pulse.inputs->snapshot();
  EXPECT_EQ(uids(snapshot), (std::vector<std::string>{"zeta", "alpha", "b1", "b2", "headset"}));
  EXPECT_TRUE(snapshot.entries[0].info.isDefault);
  EXPECT_EQ(pulse.inputs->entry("alpha")->channels, 4);
  EXPECT_EQ(pulse.inputs->entry("headset")->info.transportType, platform::audio_transport::bluetooth);
  EXPECT_EQ(pulse.inputs->entry("b1")->info.transportType, platform::audio_transport::virtualDevice);
  EXPECT_FALSE(pulse.inputs->entry("null.monitor"));  // the sink's monitor is no input
  // Indexes are the server's: distinct, and the same as pactl shows.
  std::string listing;
  pulse.server.pactl("list short sources", &listing);
  EXPECT_NE(listing.find(std::to_string(pulse.inputs->entry("b2")->id) + "\tb2"), std::string::npos) << listing;

  // A change notice for a load and for an unload.
  const auto notices = [&] {
    const auto names = pulse.notifications.postedNames();
    return std::count(names.begin(), names.end(), std::string(DeviceCatalog::didChange));
  };
  const auto before = notices();
  const auto index = pulse.load(std::string("module-pipe-source source_name=late file=") + fifo("late"));
  ASSERT_TRUE(pulse.listed("late"));
  EXPECT_TRUE(eventually([&] { return notices() > before; }));
  const auto afterLoad = notices();
  ASSERT_EQ(pulse.server.pactl("unload-module " + index), 0);
  ASSERT_TRUE(pulse.listed("late", false));
  EXPECT_TRUE(eventually([&] { return notices() > afterLoad; }));
}

TEST(DeviceCatalogPulse, TheActiveDeviceFallsBackToTheDefaultWhenTheSelectedOneVanishes) {
  PulseInputs pulse({{"main", 48000, 1}});
  TAMSEL_REQUIRE_PULSE_INPUTS(pulse);
  const auto index = pulse.load("module-pipe-source source_name=extra file=" + pulse.server.fifo("extra").string());
  ASSERT_EQ(pulse.server.pactl("set-default-source main"), 0);
  ASSERT_TRUE(pulse.listed("extra"));
  ASSERT_TRUE(eventually([&] { return pulse.inputs->snapshot().defaultUID == "main"; }));
  platform::NullAudioOutput output;
  AudioEngine engine(*pulse.inputs, output, [](std::string_view) {}, platform::Clock::monotonic());
  EXPECT_EQ(engine.inputDevices().size(), 2u);
  EXPECT_FALSE(engine.configureDevice("absent", std::nullopt));
  EXPECT_EQ(engine.activeInputDeviceUID(), "main");
  ASSERT_TRUE(engine.configureDevice("extra", 2));
  EXPECT_EQ(engine.activeInputDeviceUID(), "extra");
  ASSERT_EQ(pulse.server.pactl("unload-module " + index), 0);
  ASSERT_TRUE(pulse.listed("extra", false));
  EXPECT_EQ(engine.activeInputDeviceUID(), "main");
}

}  // namespace
}  // namespace tamsel::app::capture
