#include <gtest/gtest.h>

#include <QPalette>
#include <QTextDocument>
#include <QVBoxLayout>

#include "app/views/kit/key_sentence.h"
#include "platform/ui/testing/view_test_kit.h"

namespace tamsel::app::views {
namespace {

namespace kit = platform::ui::testing;
using Part = KeySentence::Part;

InlineKeycap named(std::string word) {
  return InlineKeycap{.glyph = {}, .systemImage = {}, .word = word, .name = word + " key", .size = 13};
}
const InlineKeycap option = InlineKeycap::forKey(common::DictationKey::rightOption, 13);
const InlineKeycap shift = named("Shift");
const InlineKeycap ret = named("Return");

TEST(KeySentenceSlots, ASlotIsOneScalarOfPlaneFifteen) {
  EXPECT_EQ(KeySentence::slot(0), "\xF3\xB0\x80\x80");  // U+F0000
  EXPECT_EQ(KeySentence::slot(1), "\xF3\xB0\x80\x81");
  EXPECT_EQ(KeySentence::slot(131071), "\xF4\x8F\xBF\xBF");  // U+10FFFF
  EXPECT_DEATH(KeySentence::slot(131072), "");
  EXPECT_DEATH(KeySentence::slot(-1), "");
}

TEST(KeySentenceSlots, SplittingReplacesEachSlotByItsArgumentsParts) {
  const std::string s0 = KeySentence::slot(0), s1 = KeySentence::slot(1), s3 = KeySentence::slot(3);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::vector<Part>> arguments;
    std::vector<Part> parts;
  } cases[] = {
      {"the key in the middle", "Hold " + s0 + " to talk, or tap it for hands-free", {{KeySentence::key(option)}},
       {KeySentence::text("Hold "), KeySentence::key(option), KeySentence::text(" to talk, or tap it for hands-free")}},
      {"the key first: no empty text before it", s0 + " gedrückt halten", {{KeySentence::key(option)}},
       {KeySentence::key(option), KeySentence::text(" gedrückt halten")}},
      {"two slots, one holding two keys", "Press " + s0 + " to send, " + s1 + " to stay",
       {{KeySentence::key(shift), KeySentence::key(ret)}, {KeySentence::key(ret)}},
       {KeySentence::text("Press "), KeySentence::key(shift), KeySentence::key(ret), KeySentence::text(" to send, "),
        KeySentence::key(ret), KeySentence::text(" to stay")}},
      {"a slot without an argument stays as text", "a" + s3 + "b", {{KeySentence::key(option)}, {}},
       {KeySentence::text("a" + s3 + "b")}},
      {"a slot used twice repeats its parts", s0 + "/" + s0, {{KeySentence::key(ret)}},
       {KeySentence::key(ret), KeySentence::text("/"), KeySentence::key(ret)}},
      {"an empty sentence has no parts", "", {{KeySentence::key(ret)}}, {}},
      {"other scalars pass through", "é — ✓", {}, {KeySentence::text("é — ✓")}},
  };
  for (const Case& c : cases) EXPECT_EQ(KeySentence(c.text, c.arguments).parts, c.parts) << c.name;
}

TEST(KeySentenceSlots, ItReadsAloudWithTheKeysNames) {
  const KeySentence sentence("Hold " + KeySentence::slot(0) + " to talk", {{KeySentence::key(option)}});
  EXPECT_EQ(sentence.spokenText(), "Hold AltGr to talk");
}

struct KeySentenceViewTest : ::testing::Test {
  void SetUp() override { kit::app(); }
  static QString drawn(const KeySentenceView& view) { return view.layout(400)->toPlainText(); }
};

TEST_F(KeySentenceViewTest, NeighbouringKeycapsAreSeparatedByAThinSpaceOnly) {
  const QString image(QChar(0xFFFC)), thin(QChar(0x2009));
  struct Case {
    const char* name;
    std::vector<Part> parts;
    QString text;
  } cases[] = {
      {"two keys", {KeySentence::key(shift), KeySentence::key(ret)}, image + thin + image},
      {"key, text, key", {KeySentence::key(shift), KeySentence::text(" then "), KeySentence::key(ret)},
       image + " then " + image},
      {"empty", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(drawn(KeySentenceView(KeySentence(c.parts))), c.text) << c.name;
}

TEST_F(KeySentenceViewTest, WhenAKeycapCannotBeDrawnItsWordStandsInTheText) {
  KeySentenceView view(KeySentence("Hold " + KeySentence::slot(0) + " to talk", {{KeySentence::key(option)}}));
  view.setRenderer([](const InlineKeycap&, platform::ui::Appearance, double) { return QImage(); });
  EXPECT_EQ(drawn(view), "Hold AltGr to talk");
}

TEST_F(KeySentenceViewTest, KeycapsAreRenderedInTheSentencesAppearance) {
  std::vector<platform::ui::Appearance> seen;
  KeySentenceView view(KeySentence({KeySentence::key(option)}));
  view.setRenderer([&](const InlineKeycap& cap, platform::ui::Appearance appearance, double ratio) {
    seen.push_back(appearance);
    return cap.render(appearance, ratio);
  });
  platform::ui::setAppearance(view, platform::ui::Appearance::dark);
  (void)view.layout(300);
  platform::ui::setAppearance(view, platform::ui::Appearance::light);
  (void)view.layout(300);
  EXPECT_EQ(seen, (std::vector{platform::ui::Appearance::dark, platform::ui::Appearance::light}))
      << "rendered anew at each layout, in the scheme of the sentence";
}

TEST_F(KeySentenceViewTest, ItWrapsLikeTextAndIsSavedForReview) {
  const std::string text = "Hold " + KeySentence::slot(0) + " to talk, or tap it for hands-free. Press " +
                           KeySentence::slot(1) + " to send and keep listening.";
  QWidget window;
  window.setPalette(QPalette(Qt::white));
  auto* layout = new QVBoxLayout(&window);
  auto* sentence = new KeySentenceView(KeySentence(text, {{KeySentence::key(option)}, {KeySentence::key(shift), KeySentence::key(ret)}}));
  sentence->setObjectName("sentence");
  layout->addWidget(sentence);
  EXPECT_GT(sentence->heightForWidth(150), sentence->heightForWidth(1000));
  EXPECT_EQ(sentence->accessibleName(), "Hold AltGr to talk, or tap it for hands-free. Press Shift key Return key to send and keep listening.");
  window.resize(280, 10);
  window.show();
  window.resize(280, window.heightForWidth(280) > 0 ? window.heightForWidth(280) : sentence->heightForWidth(260) + 24);
  kit::settle();
  kit::snapshot(window, "app_views", "key_sentence");
}

}  // namespace
}  // namespace tamsel::app::views
