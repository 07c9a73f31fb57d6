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

}  // namespace
}  // namespace tamsel::app::capture
