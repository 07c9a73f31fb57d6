#include "player/stats/system_probe.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(SystemProbe, ThermalTextsAndVersionPacking) {
  const std::vector<std::pair<int, std::string>> states{{0, "nominal"}, {1, "fair"}, {2, "serious"},
                                                        {3, "critical"}, {4, "unknown"}, {-1, "unknown"}};
  for (const auto& [state, text] : states) EXPECT_EQ(SystemProbe::thermal(state), text) << state;
  EXPECT_EQ(SystemProbe::version(61 * 65536 + 8 * 256 + 100), "61.8.100");
  EXPECT_EQ(SystemProbe::version(0), "0.0.0");
}

TEST(SystemProbe, FakeRootWithoutThermalZonesOrSmapsIsUnknown) {
  platform::testing::TempFolder root("stats-probe-empty");
  EXPECT_EQ(SystemProbe::thermalState(root.path()), -1);
  EXPECT_EQ(SystemProbe::footprint(root.path()), std::nullopt);
  const auto identity = SystemProbe::readIdentity(root.path());
  EXPECT_EQ(identity.model, std::nullopt);
  EXPECT_EQ(identity.chip, std::nullopt);
  EXPECT_EQ(identity.memoryBytes, 0u);
  EXPECT_EQ(identity.os, "Linux");
  EXPECT_FALSE(identity.ffmpeg.empty());
}

TEST(SystemProbe, FakeRootIdentityThermalAndFootprint) {
  platform::testing::TempFolder root("stats-probe");
  const auto at = root.path();
  write(at / "sys/class/dmi/id/sys_vendor", "ACME\n");
  write(at / "sys/class/dmi/id/product_name", "Roadrunner 9\n");
  write(at / "proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 3.00GHz\n");
  write(at / "proc/meminfo", "MemTotal:       16384 kB\nMemFree: 1 kB\n");
  write(at / "etc/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  write(at / "proc/self/smaps_rollup",
        "Rss:               2048 kB\nShared_Clean:       512 kB\nShared_Dirty:          0 kB\n");
  // One zone below its passive trip, one past its hot trip: the hotter wins.
  write(at / "sys/class/thermal/thermal_zone0/temp", "40000\n");
  write(at / "sys/class/thermal/thermal_zone0/trip_point_0_temp", "80000\n");
  write(at / "sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
  write(at / "sys/class/thermal/thermal_zone1/temp", "95000\n");
  write(at / "sys/class/thermal/thermal_zone1/trip_point_0_temp", "90000\n");
  write(at / "sys/class/thermal/thermal_zone1/trip_point_0_type", "hot\n");

  const auto identity = SystemProbe::readIdentity(at);
  EXPECT_EQ(identity.model, "ACME Roadrunner 9");
  EXPECT_EQ(identity.chip, "Test CPU @ 3.00GHz");
  EXPECT_EQ(identity.memoryBytes, 16384u * 1024);
  EXPECT_EQ(identity.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(SystemProbe::thermal(SystemProbe::thermalState(at)), "serious");
  EXPECT_EQ(SystemProbe::footprint(at), 1536u * 1024);
}

TEST(SystemProbe, ThisMachine) {
  const auto& identity = SystemProbe::identity();
  EXPECT_EQ(&identity, &SystemProbe::identity());  // read once
  EXPECT_FALSE(identity.os.empty());
  EXPECT_GT(identity.memoryBytes, 0u);
  EXPECT_NE(identity.libavformat.find('.'), std::string::npos);
  EXPECT_FALSE(identity.ffmpegLicense.empty());
  const auto footprint = SystemProbe::footprint();
  ASSERT_TRUE(footprint.has_value());
  EXPECT_GT(*footprint, 0u);
  const double before = SystemProbe::cpuSeconds();
  volatile double sink = 0;
  for (int i = 0; i < 2'000'000; ++i) sink = sink + i;
  EXPECT_GE(SystemProbe::cpuSeconds(), before);
  const auto thermal = SystemProbe::thermal(SystemProbe::thermalState());
  EXPECT_TRUE(thermal == "unknown" || thermal == "nominal" || thermal == "fair" || thermal == "serious" ||
              thermal == "critical");
}

TEST(SystemProbe, LowPowerAndAudioOutputWithoutPeers) {
  EXPECT_EQ(SystemProbe::lowPowerModeOf(std::nullopt), std::nullopt);
  EXPECT_EQ(SystemProbe::lowPowerModeOf("power-saver"), true);
  EXPECT_EQ(SystemProbe::lowPowerModeOf("balanced"), false);
  SystemProbe::refreshLowPowerMode(nullptr);  // no system bus: unknown, never a crash
  EXPECT_EQ(SystemProbe::lowPowerMode(), std::nullopt);
  EXPECT_EQ(SystemProbe::audioOutput(nullptr), std::nullopt);

  struct Fixed final : platform::AudioOutput {
    std::optional<platform::OutputDevice> device;
    std::expected<std::unique_ptr<platform::PlaybackStream>, platform::AudioError> openStream(platform::AudioFormat,
                                                                                              const std::string&) override {
      return std::unexpected(platform::AudioError{"open", "none"});
    }
    std::expected<std::unique_ptr<platform::MediaStream>, platform::AudioError> openMediaStream(
        platform::AudioFormat, const std::string&, const std::vector<std::string>&) override {
      return std::unexpected(platform::AudioError{"open", "none"});
    }
    std::optional<platform::OutputDevice> defaultDevice() override { return device; }
  } output;
  EXPECT_EQ(SystemProbe::audioOutput(&output), std::nullopt);
  output.device = platform::OutputDevice{"Speakers", 48000.0, 544.0 / 48000};
  EXPECT_EQ(SystemProbe::audioOutput(&output), output.device);
  output.device = platform::OutputDevice{"Speakers", 0.0, 0.01};  // a rate of 0 counts as unknown
  EXPECT_EQ(SystemProbe::audioOutput(&output), (platform::OutputDevice{"Speakers", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tamsel::player
