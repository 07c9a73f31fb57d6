#include "common/dictation_key.h"

#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::common {
namespace {

using enum DictationKey;
using platform::DefaultsValue;

class DictationKeySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = platform::UserDefaults::openIn(folder.path(), "group.test", clock);
    ASSERT_TRUE(opened) << opened.error().description();
    suite = *opened;
  }
  void TearDown() override { DictationKeys::setPickingOverride(std::nullopt); }

  platform::testing::TempFolder folder{"dictation-key"};
  platform::ManualClock clock;
  std::shared_ptr<platform::UserDefaults> suite;
};

TEST(DictationKey, CasesCarryTheirRawValuesCodesFlagBitsAndTexts) {
  struct Case {
    DictationKey key;
    std::string_view raw;
    std::uint16_t code;
    std::uint64_t mask;
    std::string_view name;
    std::string_view label;
  };
  for (const Case& c : {Case{rightOption, "rightOption", 61, 0x40, "AltGr", "AltGr"},
                        Case{rightCommand, "rightCommand", 54, 0x10, "Right Super", "right Super"},
                        Case{leftControl, "leftControl", 59, 0x01, "Left Ctrl", "left Ctrl"},
                        Case{function, "function", 63, 0x800000, "Fn", "fn"}}) {
    EXPECT_EQ(rawValue(c.key), c.raw);
    EXPECT_EQ(parseDictationKey(c.raw), c.key);
    EXPECT_EQ(keyCode(c.key), c.code) << c.raw;
    EXPECT_EQ(deviceMask(c.key), c.mask) << c.raw;
    EXPECT_EQ(name(c.key), c.name);
    EXPECT_EQ(label(c.key), c.label);
  }
  for (std::string_view other : {"", "RightOption", "fn", " rightOption", "rightOption,"}) {
    EXPECT_EQ(parseDictationKey(other), std::nullopt) << other;
  }
  EXPECT_EQ(allDictationKeys, (std::array{rightOption, rightCommand, leftControl, function}));
}

TEST(DictationKey, SwitchKeyKeepsThePreferredKeyOffTheDictationKeys) {
  struct Case {
    DictationKey preferring;
    std::vector<DictationKey> besides;
    DictationKey expected;
  };
  for (const Case& c : {
           Case{rightCommand, {rightOption}, rightCommand},
           Case{function, {rightOption, rightCommand}, function},
           Case{rightOption, {rightOption}, rightCommand},                 // first free of the fixed order
           Case{rightCommand, {rightCommand}, rightOption},
           Case{leftControl, {rightCommand, rightOption, leftControl}, function},
           Case{function, {function, rightCommand, leftControl, rightOption}, function},  // all taken
           Case{leftControl, {}, leftControl},
       }) {
    EXPECT_EQ(DictationKeys::switchKey(c.preferring, c.besides), c.expected) << rawValue(c.preferring);
  }
}

TEST_F(DictationKeySettings, ChosenSkipsBadAndRepeatedItemsAndFallsBackToRightOption) {
  struct Case {
    std::optional<DefaultsValue> stored;
    DictationKeyList expected;
  };
  for (const Case& c : {
           Case{std::nullopt, {rightOption}},
           Case{DefaultsValue(""), {rightOption}},
           Case{DefaultsValue("rightCommand"), {rightCommand}},
           Case{DefaultsValue("leftControl,rightOption,leftControl"), {leftControl, rightOption}},
           Case{DefaultsValue("bogus,,function, rightOption,"), {function}},
           Case{DefaultsValue("bogus"), {rightOption}},
           Case{DefaultsValue(std::int64_t{3}), {rightOption}},  // not a string
           Case{DefaultsValue("function,leftControl,rightCommand,rightOption"), {function, leftControl, rightCommand, rightOption}},
       }) {
    if (c.stored) {
      ASSERT_TRUE(suite->set(*c.stored, DictationKeys::chosenKey));
    } else {
      suite->removeObject(DictationKeys::chosenKey);
    }
    EXPECT_EQ(DictationKeys::chosen(suite.get()), c.expected);
  }
  EXPECT_EQ(DictationKeys::chosen(nullptr), (DictationKeyList{rightOption}));
}

TEST_F(DictationKeySettings, HandsFreeSwitchIsTheStoredKeyMovedOffTheChosenOnes) {
  struct Case {
    std::optional<std::string> chosen;
    std::optional<std::string> stored;
    DictationKey expected;
  };
  for (const Case& c : {
           Case{std::nullopt, std::nullopt, rightCommand},
           Case{std::nullopt, "function", function},
           Case{std::nullopt, "nonsense", rightCommand},
           Case{"rightCommand", std::nullopt, rightOption},
           Case{"rightCommand,rightOption", "leftControl", leftControl},
           Case{"leftControl", "leftControl", rightCommand},
           Case{"rightOption,rightCommand,leftControl,function", "leftControl", leftControl},
       }) {
    suite->removeObject(DictationKeys::chosenKey);
    suite->removeObject(DictationKeys::handsFreeSwitchKey);
    if (c.chosen) {
      ASSERT_TRUE(suite->set(*c.chosen, DictationKeys::chosenKey));
    }
    if (c.stored) {
      ASSERT_TRUE(suite->set(*c.stored, DictationKeys::handsFreeSwitchKey));
    }
    EXPECT_EQ(DictationKeys::handsFreeSwitch(suite.get()), c.expected)
        << c.chosen.value_or("-") << " / " << c.stored.value_or("-");
  }
  EXPECT_EQ(DictationKeys::handsFreeSwitch(nullptr), rightCommand);
}

TEST_F(DictationKeySettings, StoreWritesTheJoinedRawValuesThatChosenReadsBack) {
  const std::vector<DictationKey> keys = {function, rightOption};
  DictationKeys::store(suite.get(), keys);
  EXPECT_EQ(suite->stringForKey(DictationKeys::chosenKey), "function,rightOption");
  EXPECT_EQ(DictationKeys::chosen(suite.get()), (DictationKeyList{function, rightOption}));
  ASSERT_TRUE(suite->flush());
  // Another program opening the same file reads the same keys.
  platform::ManualClock otherClock;
  auto reopened = platform::UserDefaults::openIn(folder.path(), "group.test", otherClock);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(DictationKeys::chosen(reopened->get()), (DictationKeyList{function, rightOption}));
  DictationKeys::store(nullptr, keys);  // no suite: nothing happens
}

TEST_F(DictationKeySettings, ListenedIsThePickingOverrideWhileItIsSet) {
  ASSERT_TRUE(suite->set("leftControl", DictationKeys::chosenKey));
  EXPECT_EQ(DictationKeys::listened(suite.get()), (DictationKeyList{leftControl}));
  DictationKeys::setPickingOverride(DictationKeyList{rightOption, rightCommand, leftControl, function});
  EXPECT_EQ(DictationKeys::listened(suite.get()), (DictationKeyList{rightOption, rightCommand, leftControl, function}));
  EXPECT_EQ(DictationKeys::chosen(suite.get()), (DictationKeyList{leftControl})) << "the choice itself is untouched";
  DictationKeys::setPickingOverride(std::nullopt);
  EXPECT_EQ(DictationKeys::listened(suite.get()), (DictationKeyList{leftControl}));
}

TEST(DictationKeyList, KeepsTheFirstOccurrenceInOrder) {
  DictationKeyList keys{function, rightOption, function, leftControl, rightOption, rightCommand};
  EXPECT_EQ(std::vector<DictationKey>(keys.begin(), keys.end()),
            (std::vector<DictationKey>{function, rightOption, leftControl, rightCommand}));
  EXPECT_TRUE(keys.contains(rightCommand));
  EXPECT_FALSE(DictationKeyList{}.contains(rightOption));
}

}  // namespace
}  // namespace tamsel::common
