#include "app/capture/vocabulary_shortcut.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_folder.h"

namespace tamsel::app::capture {
namespace {

using platform::DefaultsDictionary;
using platform::DefaultsValue;

TEST(VocabularyShortcut, ReadsTheStoredShortcutOffOrTheStandardOne) {
  platform::testing::TempFolder folder("vocabulary-shortcut");
  platform::ManualClock clock;
  auto suite = platform::UserDefaults::openIn(folder.path(), "group.test", clock);
  ASSERT_TRUE(suite);
  struct Case {
    const char* what;
    std::optional<DefaultsValue> stored;
    std::optional<VocabularyShortcut> expected;
  };
  const auto standard = VocabularyShortcut::standard();
  for (const Case& c : {
           Case{"missing", std::nullopt, standard},
           Case{"off", DefaultsValue(DefaultsDictionary{{"off", true}, {"keyCode", 3}, {"modifiers", 0}}), std::nullopt},
           Case{"off false", DefaultsValue(DefaultsDictionary{{"off", false}, {"keyCode", 3}, {"modifiers", 0x100000}}),
                VocabularyShortcut{3, 0x100000}},
           Case{"stored", DefaultsValue(DefaultsDictionary{{"keyCode", 65535}, {"modifiers", 0}}), VocabularyShortcut{65535, 0}},
           Case{"code too large", DefaultsValue(DefaultsDictionary{{"keyCode", 65536}, {"modifiers", 0}}), standard},
           Case{"negative modifiers", DefaultsValue(DefaultsDictionary{{"keyCode", 3}, {"modifiers", -1}}), standard},
           Case{"not integers", DefaultsValue(DefaultsDictionary{{"keyCode", 3.0}, {"modifiers", "0"}}), standard},
           Case{"modifiers missing", DefaultsValue(DefaultsDictionary{{"keyCode", 3}}), standard},
           Case{"not a dictionary", DefaultsValue("cmd-9"), standard},
       }) {
    if (c.stored) {
      ASSERT_TRUE((*suite)->set(*c.stored, VocabularyShortcut::key));
    } else {
      (*suite)->removeObject(VocabularyShortcut::key);
    }
    EXPECT_EQ(VocabularyShortcut::current(suite->get()), c.expected) << c.what;
  }
  EXPECT_EQ(VocabularyShortcut::current(nullptr), standard);
  EXPECT_EQ(standard, (VocabularyShortcut{9, 0x1C0000}));
}

TEST(VocabularyShortcut, SavedShortcutsReadBackAndNoneTurnsItOff) {
  platform::testing::TempFolder folder("vocabulary-shortcut-save");
  platform::ManualClock clock;
  auto suite = platform::UserDefaults::openIn(folder.path(), "group.test", clock);
  ASSERT_TRUE(suite);
  for (const VocabularyShortcut shortcut : {VocabularyShortcut{40, 0x120000}, VocabularyShortcut{0, 0}, VocabularyShortcut{65535, 0x1E0000}}) {
    VocabularyShortcut::save(shortcut, suite->get());
    EXPECT_EQ(VocabularyShortcut::current(suite->get()), shortcut);
  }
  VocabularyShortcut::save(std::nullopt, suite->get());
  EXPECT_EQ((*suite)->objectForKey(VocabularyShortcut::key), DefaultsValue(DefaultsDictionary{{"off", true}}));
  EXPECT_EQ(VocabularyShortcut::current(suite->get()), std::nullopt);
  VocabularyShortcut::save(VocabularyShortcut::standard(), nullptr);  // no suite: nothing, no crash
}

// A layout of its own: a key that types a lower-case letter outside ASCII, and one that types nothing.
struct TestKeyNames final : platform::event_tap::KeyNames {
  std::optional<std::string> text(std::uint16_t keyCode) const override {
    if (keyCode == 9) return "м";
    return std::nullopt;
  }
};

TEST(VocabularyShortcut, LabelsShowTheModifiersInOrderThenTheKeysName) {
  const platform::event_tap::USKeyNames us;
  struct Case {
    VocabularyShortcut shortcut;
    const char* expected;
  };
  const Case cases[] = {
      {VocabularyShortcut::standard(), "Ctrl+Alt+Super+V"},
      {{9, 0x1E0000}, "Ctrl+Alt+Shift+Super+V"},
      {{0, 0x120000}, "Shift+Super+A"},
      {{49, 0x40000}, "Ctrl+ "},
      {{27, 0}, "-"},
      {{36, 0x100000}, "Super+#36"},  // Return types no printable text
      {{500, 0x80000}, "Alt+#500"},  // a key code no layout knows
  };
  for (const Case& c : cases) EXPECT_EQ(c.shortcut.label(us), c.expected) << c.expected;
  EXPECT_EQ(VocabularyShortcut::standard().label(TestKeyNames{}), "Ctrl+Alt+Super+М");
  EXPECT_EQ(VocabularyShortcut::keyName(8, TestKeyNames{}), "#8");
}

}  // namespace
}  // namespace tamsel::app::capture
