// tamsel-transcribe's arguments: the file made absolute, the format (and whether it needs timed words)
// and the language, and one line for each way they can be wrong.
#include <gtest/gtest.h>

#include "link/transcribe/transcribe_request.h"

namespace tamsel::link {
namespace {

using Arguments = std::vector<std::string>;

TEST(TranscribeRequest, ReadsTheFileTheFormatAndTheLanguage) {
  struct Case {
    Arguments arguments;
    std::string file;
    TranscriptFormat format;
    std::optional<std::string> language;
    protocol::JobWords words;  // captions need timed words, plain text none
  };
  using enum protocol::JobWords;
  for (const Case& c : {Case{{"clip.wav"}, "/home/u/clip.wav", TranscriptFormat::text, std::nullopt, none},
                        Case{{"../talks/a b.mp4", "--format", "srt"}, "/home/talks/a b.mp4", TranscriptFormat::srt, std::nullopt, aligned},
                        Case{{"--format", "vtt", "/tmp/x.ogg", "--language", "de"}, "/tmp/x.ogg", TranscriptFormat::vtt, "German", aligned},
                        Case{{"x.wav", "--language", "english"}, "/home/u/x.wav", TranscriptFormat::text, "English", none},
                        Case{{"-"}, "/home/u/-", TranscriptFormat::text, std::nullopt, none}}) {
    const auto parsed = TranscribeRequest::parse(c.arguments, "/home/u");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->file, c.file);
    EXPECT_EQ(parsed->format, c.format) << c.file;
    EXPECT_EQ(parsed->language ? std::optional(parsed->language->name) : std::nullopt, c.language) << c.file;
    EXPECT_EQ(parsed->words(), c.words) << c.file;
  }
}

TEST(TranscribeRequest, SaysWhatIsWrongWithTheArguments) {
  struct Case {
    Arguments arguments;
    std::string error;
  };
  for (const Case& c : {Case{{}, "no file named"},
                        Case{{"--format", "srt"}, "no file named"},
                        Case{{"a.wav", "--format"}, "--format needs one of text, srt, vtt"},
                        Case{{"a.wav", "--format", "ass"}, "unknown format ass: use text, srt or vtt"},
                        Case{{"a.wav", "--language", "Klingon"}, "Tamsel does not know the language Klingon"},
                        Case{{"a.wav", "--language"}, "--language needs a language, such as en or English"},
                        Case{{"--verbose", "a.wav"}, "unknown option --verbose"},
                        Case{{"a.wav", "b.wav"}, "one file at a time: b.wav is a second one"}}) {
    const auto parsed = TranscribeRequest::parse(c.arguments, "/home/u");
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

}  // namespace
}  // namespace tamsel::link
