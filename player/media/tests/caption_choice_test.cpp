#include "player/media/caption_choice.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tamsel::player {
namespace {

using nlohmann::json;
const engine::CaptionLanguage english{"English"};

// Stored choices as written: each fixture reads as its value, and the value writes the same JSON.
TEST(CaptionChoiceTest, StoredFormsReadBackExactly) {
  const std::pair<const char*, CaptionChoice> cases[] = {
      {R"({"source":{}})", {CaptionChoice::Source{}}},
      {R"({"translation":{"_0":{"name":"English"},"dual":true}})", {CaptionChoice::Translation{english, true}}},
      {R"({"dub":{"language":"fr","track":3}})", {CaptionChoice::Dub{3, "fr"}}},
      {R"({"dub":{"language":"","track":-1}})", {CaptionChoice::Dub{-1, ""}}},
      {R"({"layered":{"secondary":{"translation":{"_0":{"name":"English"}}}}})",
       {CaptionChoice::Layered{std::nullopt, {CaptionSecondary::Translation{english}}}}},
      {R"({"layered":{"primary":{"language":"de","track":2},"secondary":{"none":{}}}})",
       {CaptionChoice::Layered{CaptionTrackRef{2, "de"}, {CaptionSecondary::None{}}}}},
      {R"({"layered":{"primary":{"track":2},"secondary":{"track":{"_0":{"language":"ja","track":-1}}}}})",
       {CaptionChoice::Layered{CaptionTrackRef{2, std::nullopt}, {CaptionSecondary::Track{{-1, "ja"}}}}}},
  };
  for (const auto& [text, choice] : cases) {
    EXPECT_EQ(captionChoiceFromJSON(json::parse(text)), choice) << text;
    EXPECT_EQ(toJSON(choice).dump(), text);
  }
}

TEST(CaptionChoiceTest, LenientWhereTheFormIs) {
  const std::pair<const char*, CaptionChoice> cases[] = {
      {R"({"dub":{"track":1,"language":"en","extra":0},"other":5})", {CaptionChoice::Dub{1, "en"}}},
      {R"({"source":{"anything":[1]}})", {CaptionChoice::Source{}}},
      {R"({"layered":{"primary":null,"secondary":{"none":{}}}})", {CaptionChoice::Layered{}}},
      {R"({"layered":{"primary":{"track":2,"language":null},"secondary":{"none":{}}}})",
       {CaptionChoice::Layered{CaptionTrackRef{2}, {}}}},
  };
  for (const auto& [text, choice] : cases) EXPECT_EQ(captionChoiceFromJSON(json::parse(text)), choice) << text;
}

TEST(CaptionChoiceTest, RefusesBrokenForms) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"source":{},"dub":{"track":1,"language":"en"}})", "Invalid number of keys found, expected one."},
      {R"({"unknown":{}})", "Invalid number of keys found, expected one."},
      {R"({"layered":{"primary":{"track":1}}})", R"(No value associated with key "secondary".)"},
      {R"({"translation":{"_0":{"name":"English"}}})", R"(No value associated with key "dual".)"},
      {R"({"dub":{"track":1}})", R"(No value associated with key "language".)"},
      {R"({"dub":{"track":1.5,"language":"en"}})", R"(Expected an integer for key "track".)"},
      {R"({"layered":{"secondary":{"none":{},"track":{"_0":{"track":1}}}}})",
       "Invalid number of keys found, expected one."},
      {R"(["source"])", "Expected an object."},
  };
  for (const auto& [text, message] : cases) {
    const auto read = captionChoiceFromJSON(json::parse(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().description(), message) << text;
  }
}

TEST(CaptionChoiceTest, EqualityLooksAtThePrimarysLanguage) {
  const CaptionChoice a{CaptionChoice::Layered{CaptionTrackRef{1, "en"}, {}}};
  const CaptionChoice b{CaptionChoice::Layered{CaptionTrackRef{1, "de"}, {}}};
  const CaptionChoice c{CaptionChoice::Layered{CaptionTrackRef{1, std::nullopt}, {}}};
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(toJSON(CaptionTrackRef{2, std::nullopt}).dump(), R"({"track":2})");
}

}  // namespace
}  // namespace tamsel::player
