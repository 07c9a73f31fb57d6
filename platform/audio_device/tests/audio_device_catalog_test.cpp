#include "platform/audio_device/audio_device_catalog.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/audio_device/memory_audio_devices.h"
#include "platform/audio_device/tests/capture_recorder.h"
#include "platform/audio_device/virtual_audio_devices.h"

namespace tamsel::platform {
namespace {

AudioDevice device(std::string uid, int channels, double rate = 48000) {
  AudioDevice d;
  d.uid = uid;
  d.name = uid;
  d.inputChannels = channels;
  d.nominalSampleRate = rate;
  return d;
}

class CatalogTest : public ::testing::Test {
 protected:
  CatalogTest() {
    auto memory = std::make_unique<MemoryAudioDevices>(clock_);
    memory_ = memory.get();
    memory_->setDevices({{device("usb-mic", 4), device("builtin", 1)}, "builtin"});
    std::vector<std::unique_ptr<AudioDeviceBackend>> backends;
    backends.push_back(std::move(memory));
    backends.push_back(std::make_unique<ToneAudioDevice>(0, true, clock_));
    catalog_ = std::make_unique<AudioDeviceCatalog>(std::move(backends));
    catalog_->observe([this](const AudioDeviceList& list) {
      std::lock_guard lock(mutex_);
      notices_.push_back(list);
      changed_.notify_all();
    });
  }
  bool waitForNotices(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return notices_.size() >= count; });
  }

  ManualClock clock_;
  MemoryAudioDevices* memory_;
  std::unique_ptr<AudioDeviceCatalog> catalog_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<AudioDeviceList> notices_;
};

TEST_F(CatalogTest, ListsBackendsInOrderWithTheFirstDefault) {
  const auto list = catalog_->snapshot();
  ASSERT_EQ(list.devices.size(), 3u);
  EXPECT_EQ(list.devices[0].uid, "usb-mic");
  EXPECT_EQ(list.devices[2].uid, ToneAudioDevice::uid);
  EXPECT_EQ(list.defaultUID, "builtin");
  EXPECT_TRUE(list.devices[1].isDefault);
  EXPECT_FALSE(list.devices[2].isDefault);  // the generated device's own default gives way
}

TEST_F(CatalogTest, ANoticeFollowsAChangedListingOnlyAfterTheSnapshotWasReplaced) {
  memory_->setDevices({{device("usb-mic", 4)}, "usb-mic"});
  ASSERT_TRUE(waitForNotices(1));
  {
    std::lock_guard lock(mutex_);
    EXPECT_EQ(notices_[0].defaultUID, "usb-mic");
  }
  EXPECT_EQ(catalog_->snapshot().defaultUID, "usb-mic");
  EXPECT_EQ(catalog_->device("builtin"), std::nullopt);
  // A device that merely starts running is no change of the listing.
  auto running = device("usb-mic", 4);
  running.isRunning = true;
  memory_->setDevices({{running}, "usb-mic"});
  memory_->setDevices({{device("usb-mic", 4), device("builtin", 1)}, "usb-mic"});
  ASSERT_TRUE(waitForNotices(2));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(notices_.size(), 2u);
  EXPECT_NE(notices_[1].find("builtin"), nullptr);
}

TEST_F(CatalogTest, CapturesFromTheDefaultOrAChannelOfANamedDevice) {
  testing::CaptureRecorder recorder;
  auto stream = catalog_->openCapture("usb-mic", {3}, recorder.callbacks());
  ASSERT_TRUE(stream && (*stream)->start());
  memory_->push("usb-mic", std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f});
  EXPECT_EQ(recorder.received().channels[0], (std::vector<float>{0.3f, 0.7f}));
  (*stream)->stop();
  memory_->push("usb-mic", std::vector<float>(4, 1.0f));
  EXPECT_EQ(recorder.received().frames(), 2u);

  auto outside = catalog_->openCapture("usb-mic", {5}, {});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().description(), "audio: capture from usb-mic: input 5 of 4 does not exist");
  auto missing = catalog_->openCapture("gone", {}, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().description(), "audio: capture from gone: no such input device");
  auto byDefault = catalog_->openCapture(std::nullopt, {}, {});
  ASSERT_TRUE(byDefault);
  EXPECT_EQ((*byDefault)->format(), (AudioFormat{48000, 1}));
}

TEST(TransportTypeTest, PulsePropertiesMapToTheFourCharacterCodes) {
  struct Case {
    std::optional<std::string> bus, formFactor;
    std::uint32_t code;
  };
  for (const auto& c : {Case{"usb", std::nullopt, fourCharCode("usb ")}, Case{"pci", std::nullopt, fourCharCode("bltn")},
                        Case{"platform", std::nullopt, fourCharCode("bltn")}, Case{"usb", "internal", fourCharCode("bltn")},
                        Case{"bluetooth", "headset", fourCharCode("blue")}, Case{"thunderbolt", std::nullopt, fourCharCode("thun")},
                        Case{std::nullopt, std::nullopt, fourCharCode("virt")}, Case{"firewire", std::nullopt, 0u}}) {
    EXPECT_EQ(transportTypeFor(c.bus, c.formFactor), c.code) << c.bus.value_or("(none)");
  }
  EXPECT_EQ(fourCharCode("bltn"), 0x626C746Eu);
}

}  // namespace
}  // namespace tamsel::platform
