// CaptionStyle: the preset, tags, and fonts made once per key with the file fallback.
#include "player/captions/caption_style.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

TEST(CaptionStyle, TagsFoldTheFirstFourCharacters) {
  EXPECT_EQ(CaptionStyle::tag("wght"), 0x77676874u);
  EXPECT_EQ(CaptionStyle::tag("XHGT"), 0x58484754u);
  EXPECT_EQ(CaptionStyle::tag(""), 0u);
  EXPECT_EQ(CaptionStyle::tag("abc"), 0x616263u);
  EXPECT_EQ(CaptionStyle::tag("wghtx"), 0x77676874u);
  EXPECT_EQ(CaptionStyle::tag("é"), 0xC3A9u);  // one character of two bytes
}

TEST(CaptionStyle, MakesEachFontOnceAndFallsBackToTheSystemFont) {
  const CaptionStyle& style = CaptionStyle::tamsel();
  const auto first = style.font(34);
  EXPECT_EQ(style.font(34), first);  // the cached object
  EXPECT_NE(style.font(20), first);
  EXPECT_EQ(style.font(80)->points, 34);  // capped at maxPoints
  EXPECT_EQ(first->axes.at(CaptionStyle::tag("wght")), 423);
  EXPECT_EQ(first->features.at("cv15"), 1);
  EXPECT_FALSE(first->file.has_value());

  CaptionStyle plain = style;
  plain.axes.clear();
  plain.features.clear();
  EXPECT_TRUE(plain.font(20)->axes.empty());
  EXPECT_TRUE(plain.font(20)->features.empty());

  platform::testing::TempFolder folder("caption-style");
  CaptionStyle missing = style;
  missing.fontURL = folder.path() / "missing.ttf";
  EXPECT_FALSE(missing.font(20)->file.has_value());
  EXPECT_EQ(missing.font(20)->axes, style.font(20)->axes);
  CaptionStyle present = style;
  present.fontURL = folder.path() / "face.ttf";
  std::ofstream(*present.fontURL) << "font bytes";
  EXPECT_EQ(present.font(21)->file, present.fontURL);

  CaptionStyle noReference = style;
  noReference.reference.reset();
  EXPECT_NE(noReference, style);
  EXPECT_EQ(CaptionStyle(style), style);
}

}  // namespace
}  // namespace tamsel::player
