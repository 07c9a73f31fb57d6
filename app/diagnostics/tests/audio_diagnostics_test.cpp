#include "app/diagnostics/audio_diagnostics.h"

#include <regex>

#include <gtest/gtest.h>

#include "platform/audio_device/testing/pulse_test_server.h"

namespace tamsel::app::diagnostics {
namespace {

using platform::fourCharCode;

const std::string rule = [] {
  std::string line;
  for (int i = 0; i < 40; ++i) line += "━";
  return line + "\n";
}();

TEST(AudioDiagnostics, BlocksListWhatTheSourceSaysAndLeaveOutWhatItDoesNot) {
  platform::AudioDevice webcam{.uid = "alsa_input.usb-Acme_Cam-00.mono", .index = 7, .name = "Acme Cam Microphone",
                               .manufacturer = "Acme", .modelUID = "046d:0825", .bus = "usb", .formFactor = "webcam",
                               .transportType = fourCharCode("usb "), .inputChannels = 1, .nominalSampleRate = 44100,
                               .iconName = "camera-web", .isRunning = true, .isSuspended = false, .latencyFrames = 441};
  platform::AudioDevice bare;
  bare.uid = bare.name = "pipe";
  bare.isAlive = false;
  const auto text = AudioDiagnostics::report({{webcam, bare}, "alsa_input.usb-Acme_Cam-00.mono"});
  EXPECT_EQ(text, rule + "Device: Acme Cam Microphone\n" + rule +
                      "  UID:           alsa_input.usb-Acme_Cam-00.mono\n"
                      "  Model ID:      046d:0825\n"
                      "  Manufacturer:  Acme\n"
                      "  Device Type:   webcam\n"
                      "  Is Default:    true\n"
                      "  Is Connected:  true\n"
                      "  Is Suspended:  false\n"
                      "\n"
                      "  --- CoreAudio Properties ---\n"
                      "  Source Index:  7\n"
                      "  Transport:     USB\n"
                      "  Transport Raw: 0x75736220 (usb )\n"
                      "  CA Name:       Acme Cam Microphone\n"
                      "  CA Manufacturer: Acme\n"
                      "  Model UID:     046d:0825\n"
                      "  Icon:          camera-web\n"
                      "  Is Alive:      true\n"
                      "  Is Running:    true\n"
                      "  Input Channels: 1\n"
                      "  Sample Rate:   44100.0 Hz\n"
                      "  Input Latency: 441 frames\n"
                      "\n" +
                      rule + "Device: pipe\n" + rule +
                      "  UID:           pipe\n"
                      "  Model ID:      \n"
                      "  Manufacturer:  \n"
                      "  Device Type:   \n"
                      "  Is Default:    false\n"
                      "  Is Connected:  false\n"
                      "  Is Suspended:  false\n"
                      "\n"
                      "  --- CoreAudio Properties ---\n"
                      "  Source Index:  0\n"
                      "  CA Name:       pipe\n"
                      "  Is Alive:      false\n"
                      "  Input Channels: 0\n"
                      "\n");
  EXPECT_EQ(AudioDiagnostics::report({}), "No audio input devices found.\n");
  EXPECT_EQ(AudioDiagnostics::report({{webcam}, std::nullopt}).find("Is Default:    true"), std::string::npos)
      << "no default source: no device is the default";
}

TEST(AudioDiagnostics, TransportNamesAndFourCharacterCodes) {
  struct Case {
    std::uint32_t code;
    const char* name;
    std::string characters;
  };
  const Case cases[] = {
      {fourCharCode("bltn"), "Built-in", "bltn"},   {fourCharCode("usb "), "USB", "usb "},
      {fourCharCode("blue"), "Bluetooth", "blue"},  {fourCharCode("blea"), "Bluetooth LE", "blea"},
      {fourCharCode("1394"), "FireWire", "1394"},   {fourCharCode("thun"), "Thunderbolt", "thun"},
      {fourCharCode("pci "), "PCI", "pci "},        {fourCharCode("grup"), "Aggregate", "grup"},
      {fourCharCode("virt"), "Virtual", "virt"},    {fourCharCode("airp"), "Unknown (0x61697270)", "airp"},
      {0x00000ABC, "Unknown (0xABC)", std::string("\0\0\n\xC2\xBC", 5)},
      {0xE9416263, "Unknown (0xE9416263)", "\xC3\xA9" "Abc"},  // a byte above 127 is its Latin-1 letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AudioDiagnostics::transportName(c.code), c.name);
    EXPECT_EQ(AudioDiagnostics::fourCC(c.code), c.characters);
  }
}

// The report of a real server's sources, its latency (which a null source's clock moves) aside.
std::string withoutLatency(const std::string& text) {
  return std::regex_replace(text, std::regex("Input Latency: [0-9]+ frames"), "Input Latency: N frames");
}

std::string indexOf(platform::testing::PulseTestServer& server, const std::string& source) {
  std::string listing;
  EXPECT_EQ(server.pactl("list short sources", &listing), 0);
  std::smatch found;
  EXPECT_TRUE(std::regex_search(listing, found, std::regex("(^|\n)([0-9]+)\t" + source + "\t"))) << listing;
  return found.size() > 2 ? found[2].str() : "?";
}

TEST(AudioDiagnostics, ReportsTheSourcesOfAPulseAudioServer) {
  platform::testing::PulseTestServer pulse;
  TAMSEL_REQUIRE_PULSE_SERVER(pulse);
  // Only the null sink's monitor, which is no microphone.
  EXPECT_EQ(AudioDiagnostics::dumpAllDevices(pulse.server(), platform::Clock::monotonic()), "No audio input devices found.\n");

  ASSERT_EQ(pulse.pactl("load-module module-null-source source_name=desk_mic rate=16000 channels=1 "
                        "'description=\"Desk Microphone\"'"),
            0);
  ASSERT_EQ(pulse.pactl("load-module module-null-source source_name=line_in rate=44100 channels=2"), 0);
  ASSERT_EQ(pulse.pactl("set-default-source line_in"), 0);
  auto block = [&](const std::string& uid, const std::string& name, bool isDefault, int channels, const char* rate) {
    return rule + "Device: " + name + "\n" + rule + "  UID:           " + uid +
           "\n"
           "  Model ID:      \n"
           "  Manufacturer:  \n"
           "  Device Type:   \n"
           "  Is Default:    " +
           (isDefault ? "true" : "false") +
           "\n"
           "  Is Connected:  true\n"
           "  Is Suspended:  false\n"
           "\n"
           "  --- CoreAudio Properties ---\n"
           "  Source Index:  " +
           indexOf(pulse, uid) +
           "\n"
           "  Transport:     Virtual\n"
           "  Transport Raw: 0x76697274 (virt)\n"
           "  CA Name:       " +
           name +
           "\n"
           "  Icon:          audio-input-microphone\n"
           "  Is Alive:      true\n"
           "  Is Running:    false\n"
           "  Input Channels: " +
           std::to_string(channels) + "\n  Sample Rate:   " + rate + " Hz\n  Input Latency: N frames\n\n";
  };
  EXPECT_EQ(withoutLatency(AudioDiagnostics::dumpAllDevices(pulse.server(), platform::Clock::monotonic())),
            block("desk_mic", "Desk Microphone", false, 1, "16000.0") + block("line_in", "Null Input", true, 2, "44100.0"));

  pulse.stop();
  EXPECT_EQ(AudioDiagnostics::dumpAllDevices(pulse.server(), platform::Clock::monotonic()), "No audio input devices found.\n")
      << "without a server nothing is listed, and nothing fails";
}

}  // namespace
}  // namespace tamsel::app::diagnostics
