// The playback menu's names as tables: audio stream names (the numbered fallback, a confident
// detection naming the heard language, a weak one ignored, the same language kept, titles that only
// repeat the language dropped, role suffixes), the codec and channel details, and the speeds.
#include "player/screen/playback_options.h"

#include <map>

#include <QLocale>
#include <gtest/gtest.h>

#include "player/screen/tests/screen_test_support.h"

namespace tamsel::player::screen {
namespace {

std::optional<std::string> localNames(const std::string& code) {
  static const std::map<std::string, std::string> known{
      {"eng", "english"}, {"en", "english"}, {"de", "deutsch"}, {"German", "deutsch"}, {"fr", "français"},
      {"pt-BR", "portugais du brésil"}};
  const auto found = known.find(code);
  return found == known.end() ? std::nullopt : std::optional(found->second);
}

using testing::audio;

TEST(AudioNameTest, LanguageDetectionTitleAndRoles) {
  const TrackLanguage confidentGerman{"German", 0.8, 5}, threeVotes{"German", 0.9, 3}, weak{"German", 0.69, 9};
  const TrackLanguage confidentEnglish{"English", 0.95, 12};
  StreamInfo roles = audio(4, "und");
  roles.isCommentary = true;
  roles.isAudioDescription = true;
  roles.isOriginal = true;
  StreamInfo commentary = audio(1, "eng");
  commentary.isCommentary = true;
  struct Case {
    StreamInfo stream;
    std::optional<TrackLanguage> detected;
    std::string name;
  };
  const Case cases[] = {
      {audio(3, "und"), std::nullopt, "Track 3"},
      {audio(3, std::nullopt, " Main "), std::nullopt, "Track 3 \u2014 Main"},  // a fallback keeps its title
      {audio(1, "eng"), confidentGerman, "Deutsch (heard)"},
      {audio(1, "und"), confidentGerman, "Deutsch (heard)"},
      {audio(1, "eng"), threeVotes, "English"},
      {audio(1, "eng"), weak, "English"},
      {audio(1, "eng"), confidentEnglish, "English"},  // the same language: no "(heard)"
      {audio(1, "pt-BR"), std::nullopt, "Portugais Du Brésil"},
      {audio(1, "xx"), std::nullopt, "xx"},  // the locale has no name: the code itself
      {audio(1, "eng", "ENGLISH stereo mix"), std::nullopt, "English"},  // only repeats the language
      {audio(1, "eng", "English with the director's notes"), std::nullopt,
       "English \u2014 English with the director's notes"},  // more than 12 characters longer
      {audio(1, "eng", "   "), std::nullopt, "English"},
      {roles, std::nullopt, "Track 4 (original) (audio description)"},
      {commentary, std::nullopt, "English (commentary)"},
  };
  for (const auto& c : cases) EXPECT_EQ(audioName(c.stream, c.detected, localNames), c.name) << c.name;
}

TEST(AudioDetailTest, CodecNamesAndChannelLayouts) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"eac3", 6, "E-AC-3 5.1"}, {"aac", 2, "AAC stereo"},  {"flac", 1, "FLAC mono"},   {"truehd", 8, "TrueHD 7.1"},
      {"pcm_s24le", 2, "PCM stereo"}, {"EAC3", 2, "EAC3 stereo"},  // the key matches case and all
      {"wmapro", 4, "WMAPRO 4 ch"}, {"opus", 0, "Opus 0 ch"}};
  for (const auto& [codec, channels, text] : cases) {
    StreamInfo stream{.index = 1, .kind = StreamInfo::Kind::audio, .codec = codec};
    stream.channels = channels;
    EXPECT_EQ(audioDetail(stream), text);
  }
}

// A subtitle format has one name whether a file's code or the media server's names it.
TEST(CodecNameTest, OneNameForEachSubtitleFormat) {
  const std::pair<std::string, std::string> cases[] = {
      {"subrip", "SubRip"}, {"srt", "SubRip"}, {"webvtt", "WebVTT"}, {"vtt", "WebVTT"}, {"ass", "ASS"}};
  for (const auto& [codec, name] : cases) EXPECT_EQ(codecName(codec), name) << codec;
}

TEST(SpeedNameTest, UpToTwoFractionDigitsInTheLocale) {
  const QLocale before;
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(speedName(0.5F), "0.5\u00D7");
  EXPECT_EQ(speedName(1), "1\u00D7");
  EXPECT_EQ(speedName(1.25F), "1.25\u00D7");
  EXPECT_EQ(speedName(2), "2\u00D7");
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(speedName(0.75F), "0,75\u00D7");
  EXPECT_EQ(speedName(1), "1\u00D7");
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace tamsel::player::screen
