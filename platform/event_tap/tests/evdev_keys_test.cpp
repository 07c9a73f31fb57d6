// The evdev decoder on bytes as a keyboard's device gives them (tests/data/keyboard_events.bin:
// each key's scan code, key record and report, with right Alt held through two auto-repeats,
// then A and left Control): only the dictation keys' presses and releases come out, whatever the
// reads' boundaries; and a device file is read to its changes by the reading thread.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/event_tap/evdev_keys.h"
#include "platform/testing/build_paths.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::platform::event_tap {
namespace {

std::vector<std::byte> recorded() {
  std::ifstream in(platform::testing::sourcePath("platform/event_tap/tests/data/keyboard_events.bin"), std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

const std::vector<EvdevKeyChange> expected{{61, true}, {61, false}, {59, true}, {59, false}};

TEST(EvdevKeyDecoder, OnlyTheDictationKeysPressesAndReleasesWhereverAReadEnds) {
  const auto bytes = recorded();
  ASSERT_EQ(bytes.size(), 22 * EvdevKeyDecoder::recordSize);
  for (std::size_t chunk : {bytes.size(), EvdevKeyDecoder::recordSize, std::size_t{1}, std::size_t{7}, std::size_t{50}}) {
    EvdevKeyDecoder decoder;
    std::vector<EvdevKeyChange> changes;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      auto got = decoder.feed(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
      changes.insert(changes.end(), got.begin(), got.end());
    }
    EXPECT_EQ(changes, expected) << "reads of " << chunk << " bytes";
  }
  // A cut record waits for its rest.
  EvdevKeyDecoder decoder;
  EXPECT_TRUE(decoder.feed(std::span(bytes).subspan(0, 47)).empty());
  EXPECT_EQ(decoder.feed(std::span(bytes).subspan(47, 1)), (std::vector<EvdevKeyChange>{{61, true}}));
}

TEST(EvdevKeyboard, ReadsADeviceAndSaysWhyOneCannotBeOpened) {
  testing::TempFolder folder("evdev");
  const auto device = folder.path() / "event0";
  {
    const auto bytes = recorded();
    std::ofstream(device, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<EvdevKeyChange> seen;
  auto keyboard = EvdevKeyboard::open(device.string(), [&](EvdevKeyChange change) {
    std::lock_guard guard(lock);
    seen.push_back(change);
    changed.notify_all();
  });
  ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
  {
    std::unique_lock wait(lock);
    ASSERT_TRUE(changed.wait_for(wait, std::chrono::seconds(30), [&] { return seen.size() >= expected.size(); }));
    EXPECT_EQ(seen, expected);
  }
  keyboard->reset();
  auto missing = EvdevKeyboard::open((folder.path() / "event9").string(), [](EvdevKeyChange) {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("event9: No such file or directory"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace tamsel::platform::event_tap
