#include <gtest/gtest.h>

#include "protocol/keyboard/keyboard_command.h"
#include "protocol/keyboard/keyboard_settings.h"
#include "protocol/keyboard/keyboard_status.h"
#include "protocol/wire/tests/coding_test_support.h"

namespace tamsel::protocol {
namespace {

using testing::expectRoundTrip;
using testing::read;
using testing::readError;

KeyboardStatus bareStatus() {
  return {KeyboardDictationState::listening, 0.5f, {0.25f, 1.0f}, 42, KeyboardEngine::mac, true, false,
          std::nullopt, std::nullopt, true, false, true, std::nullopt, std::nullopt, std::nullopt};
}

TEST(KeyboardStatus, WithoutOptionalsWritesNoKeysForThem) {
  expectRoundTrip(bareStatus(),
                  R"({"armed":false,"bands":[0.25,1],"engine":"mac","fellBack":false,"finalRoute":42,"level":0.5,)"
                  R"("live":true,"localReady":true,"session":true,"state":"listening"})");
}

TEST(KeyboardStatus, AllFieldsRoundTripWithFloatDigitsKept) {
  KeyboardStatus status = bareStatus();
  status.level = 0.1f;
  status.bands = {};
  status.macName = "Studio/Mac";
  status.pulseSeconds = 0.64;
  status.loadedModel = "qwen3";
  status.sentUptimeNs = 18446744073709551615u;
  status.centroid = 1234.5f;
  expectRoundTrip(status,
                  R"({"armed":false,"bands":[],"centroid":1234.5,"engine":"mac","fellBack":false,"finalRoute":42,)"
                  R"("level":0.1,"live":true,"loadedModel":"qwen3","localReady":true,"macName":"Studio\/Mac",)"
                  R"("pulseSeconds":0.64,"sentUptimeNs":18446744073709551615,"session":true,"state":"listening"})");
}

TEST(KeyboardStatus, ReadingFailures) {
  const std::string text = testing::wireText(bareStatus());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  EXPECT_EQ(readError<KeyboardStatus>(replaced(R"("engine":"mac")", R"("engine":"watch")")).codingPath, "engine");
  EXPECT_EQ(readError<KeyboardStatus>(replaced(R"("state":"listening")", R"("state":"Listening")")).codingPath,
            "state");
  EXPECT_EQ(readError<KeyboardStatus>(replaced(R"("armed":false,)", "")).kind, DecodeError::Kind::keyNotFound);
  EXPECT_EQ(read<KeyboardStatus>(replaced(R"("armed":false,)", R"("armed":false,"macName":null,"x":1,)")),
            bareStatus());
  EXPECT_NE(read<KeyboardStatus>(replaced(R"("level":0.5)", R"("level":0.25)")), bareStatus());
}

TEST(KeyboardSettings, FullAccessOptionalThemeRequired) {
  expectRoundTrip(KeyboardSettings{true, "dark", std::nullopt}, R"({"preferMac":true,"theme":"dark"})");
  expectRoundTrip(KeyboardSettings{false, "", false}, R"({"fullAccess":false,"preferMac":false,"theme":""})");
  EXPECT_EQ(readError<KeyboardSettings>(R"({"preferMac":true})").kind, DecodeError::Kind::keyNotFound);
}

TEST(KeyboardVocabulary, WireStrings) {
  EXPECT_EQ(allCases<KeyboardCommand>(),
            (std::array{KeyboardCommand::start, KeyboardCommand::stop, KeyboardCommand::pause, KeyboardCommand::split}));
  EXPECT_EQ(read<KeyboardCommand>(R"("split")"), KeyboardCommand::split);
  EXPECT_EQ(parse<KeyboardEngine>("iphone"), KeyboardEngine::iphone);
  EXPECT_EQ(name(KeyboardEngine::none), "none");
  EXPECT_EQ(name(KeyboardDictationState::processing), "processing");
  EXPECT_EQ(parse<KeyboardDictationState>("Idle"), std::nullopt);
}

}  // namespace
}  // namespace tamsel::protocol
