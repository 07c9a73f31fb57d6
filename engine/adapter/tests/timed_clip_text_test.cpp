// The word times of a clip's transcript, look after look, and transcribeClipTimed over the tiny pack.
#include "engine/adapter/timed_clip_text.h"

#include <gtest/gtest.h>

namespace tamsel::engine::adapter {
namespace {

TEST(TimedClipText, NewWordsComeAPulseEarlyChangedOnesKeepTheirTimeAndDroppedOnesGo) {
  TimedClipText heard;
  struct Look {
    const char* transcript;
    double fed;
    std::vector<ClipWord> words;
  };
  // Times that binary fractions hold exactly, so the table compares them as they are.
  const Look looks[] = {
      {"", 0.1, {}},
      {"put", 0.5, {{"put", 0}}},  // 0.5 − 1 s, never below 0
      {"put it", 1.5, {{"put", 0}, {"it", 0.5}}},
      {"put  it  on", 2.0, {{"put", 0}, {"it", 0.5}, {"on", 1.0}}},  // runs of spaces split once
      {"putting on", 2.25, {{"putting", 0}, {"on", 0.5}}},           // changed in place: the earlier time stays
      {"putting", 2.5, {{"putting", 0}}},
      {"putting it", 3.0, {{"putting", 0}, {"it", 2.0}}},
  };
  for (const Look& look : looks) {
    heard.observe(look.transcript, look.fed, 1.0);
    EXPECT_EQ(heard.words, look.words) << look.transcript;
  }
}

}  // namespace
}  // namespace tamsel::engine::adapter
