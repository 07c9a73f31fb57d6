// The stills' sample data without Qt: names of scenes and television cues, the test frames' texts
// and landscapes, the word timings of the cues at the standard playhead time, and the sample tracks.
#include <gtest/gtest.h>

#include "player/stills/still_samples.h"

namespace tamsel::player::stills {
namespace {

TEST(StillSamples, ScenesAndTelevisionCuesComeOnlyFromTheirExactNames) {
  EXPECT_EQ(sceneNamed("dusk"), Scene::dusk);
  EXPECT_EQ(sceneNamed("snow"), Scene::snow);
  for (const char* other : {"Dusk", "SNOW", "", "night", "dusk "}) EXPECT_FALSE(sceneNamed(other)) << other;
  for (const TVCue cue : {TVCue::one, TVCue::two, TVCue::stacked}) EXPECT_EQ(tvCueNamed(rawValue(cue)), cue);
  EXPECT_EQ(rawValue(TVCue::stacked), "stacked");
  for (const char* other : {"One", "three", "", "stack"}) EXPECT_FALSE(tvCueNamed(other)) << other;
}

TEST(StillSamples, TestFramesAndArtworkPickTheirLandscape) {
  struct Case {
    int index;
    const char* text;
    Scene scene;
  };
  for (const auto& [index, text, scene] : {Case{0, "1 \u00B7 Arrival", Scene::dusk}, Case{3, "4 \u00B7 Harbour", Scene::dusk},
                                           Case{4, "5 \u00B7 Lights Out", Scene::snow}, Case{7, "8 \u00B7 Ice", Scene::snow},
                                           Case{9, "10 \u00B7 Credits", Scene::dusk}}) {
    EXPECT_EQ(testFrameText(index), text);
    EXPECT_EQ(testFrameScene(index), scene) << index;
  }
  EXPECT_NEAR(testFrameHue(3), 0.51, 1e-12);
  EXPECT_EQ(artworkScene(3), Scene::snow);
  EXPECT_NEAR(artworkHue(3), 0.39, 1e-12);
  EXPECT_EQ(artworkScene(0), Scene::dusk);
  EXPECT_EQ(artworkHue(0), 0);
  EXPECT_EQ(demoChapters().size(), 9u);
  EXPECT_EQ(demoChapters()[3].start, 2210);
  EXPECT_EQ(demoChapters()[3].title, "Harbour");
  EXPECT_EQ(testChapterTitles()[9], "Credits");
}

TEST(StillSamplesDeathTest, ATestFrameOutsideZeroToNineIsACallerError) {
  EXPECT_DEATH(testFrameText(10), "test frame");
  EXPECT_DEATH(testFrameText(-1), "test frame");
}

// Words complete, being spoken and to come at `now`.
struct Progress {
  int done = 0, speaking = 0, coming = 0;
};
Progress progress(const std::vector<std::vector<engine::TimedWord>>& lines, double now, std::string* spoken = nullptr) {
  Progress counts;
  for (const auto& line : lines)
    for (const auto& word : line) {
      if (word.end <= now) ++counts.done;
      else if (word.start <= now) {
        ++counts.speaking;
        if (spoken) *spoken = word.text;
      } else ++counts.coming;
    }
  return counts;
}

TEST(StillSamples, CuesAreTimedWordByWordAcrossTheirLines) {
  const DisplayCue& cue = stillCue();
  EXPECT_EQ(cue.lines, (std::vector<std::string>{"I never thought we'd make it", "this far north."}));
  ASSERT_TRUE(cue.words);
  const auto& make = (*cue.words)[0][4];
  EXPECT_EQ(make.text, "make");
  EXPECT_NEAR(make.start, 11.36, 1e-9);
  EXPECT_NEAR(make.end, 11.64, 1e-9);
  EXPECT_NEAR((*cue.words)[1][0].start, 10 + 6 * 0.34, 1e-9);  // numbering runs on into line 2
  std::string spoken;
  const Progress at = progress(*cue.words, stillNow, &spoken);
  EXPECT_EQ(at.done, 4);
  EXPECT_EQ(at.speaking, 1);
  EXPECT_EQ(spoken, "make");
  EXPECT_LT(stillNow, 11.48);
  EXPECT_EQ(std::nextafter(stillNow, 12.0), 11.48);  // the double just below
  for (const auto& line : *cue.words)
    for (const auto& word : line) EXPECT_FALSE(word.joined);

  const DisplayCue dub = dubCue();
  EXPECT_EQ(dub.id, "stacked");
  EXPECT_EQ(dub.lines, stackedCue(true).lines);
  EXPECT_EQ(dub.original,
            (std::vector<std::string>{"And what is the calling card of every man,", "the mark of his prestige?"}));
  ASSERT_TRUE(dub.originalWords);
  EXPECT_NEAR((*dub.originalWords)[1][0].start, 10.1 + 9 * 0.3, 1e-9);
  EXPECT_NEAR((*dub.originalWords)[1][0].end, 10.1 + 9 * 0.3 + 0.26, 1e-9);
  EXPECT_FALSE(stackedCue(true).originalWords);
  EXPECT_EQ(stackedCue(false).original, (std::vector<std::string>{"Good morning,", "doctor."}));
  EXPECT_EQ(frenchCue().original->size(), 1u);
  EXPECT_FALSE(tvOneCue().words);
  EXPECT_EQ(tvCue(TVCue::two), stillCue());
}

TEST(StillSamples, TheRealFrenchCueSwapsItsLanguagesWithTheirTimings) {
  const DisplayCue plain = realFrenchCue(false), swapped = realFrenchCue(true);
  EXPECT_EQ(plain.lines[0], "Comment ça va aujourd'hui ?");
  EXPECT_EQ(swapped.lines[0], "How are you today?");
  EXPECT_EQ(swapped.original, plain.lines);
  EXPECT_EQ(swapped.originalWords, plain.words);
  std::string spoken;
  progress(*swapped.words, realFrenchNow, &spoken);
  EXPECT_EQ(spoken, "the");  // 608.90–609.06
  EXPECT_EQ((*plain.words)[0][3].text, "aujourd'hui ?");  // one word with its question mark
}

TEST(StillSamples, TheMenuTracksArePolishEnglishAndFrenchSurround) {
  const auto tracks = sampleAudioTracks();
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].index, 1);
  EXPECT_EQ(tracks[0].language, "pol");
  EXPECT_TRUE(tracks[0].isDefault);
  EXPECT_FALSE(tracks[1].isDefault);
  EXPECT_EQ(tracks[2].language, "fre");
  for (const auto& track : tracks) {
    EXPECT_EQ(track.codec, "ac3");
    EXPECT_EQ(track.channels, 6);
    EXPECT_EQ(track.sampleRate, 48000);
    EXPECT_EQ(track.kind, StreamInfo::Kind::audio);
  }
}

}  // namespace
}  // namespace tamsel::player::stills
