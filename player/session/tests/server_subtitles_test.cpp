#include "player/session/server_subtitles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/testing/run_command.h"
#include "platform/testing/temp_folder.h"

namespace tamsel::player {
namespace {

using Error = JellyfinSubtitleError;

std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure> parse(std::string_view text) {
  return ServerSubtitleDocument::parse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The subtitle error of a failed parse.
std::optional<Error> failure(const std::expected<EmbeddedSubtitleTimeline, JellyfinSubtitleFailure>& result) {
  const auto* error = result ? nullptr : std::get_if<Error>(&result.error());
  return error ? std::optional(*error) : std::nullopt;
}

std::string describe(const EmbeddedSubtitleTimeline& timeline) {
  std::ostringstream out;
  for (const auto& cue : timeline.cues) out << cue.start << "-" << cue.end << ":" << cue.text << "|";
  return out.str();
}

TEST(ServerSubtitleDocumentTest, ParsesCues) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"WEBVTT\n\nNOTE a comment\nmore\n\nSTYLE\n::cue {}\n", ""},
      {"WEBVTT\n00:01.000 --> 00:02.000\nunder the header\n", ""},  // skipped with the header block
      {"\n00:01.000 --> 00:02.000\nfirst line empty\n", ""},
      {"00:00:01,500 --> 00:00:02,000\nSubRip\n", "1.5-2:SubRip|"},
      {"01:02.003 --> 01:03.000 line:90% align:start\nset\n", "62.003-63:set|"},
      {"100:00:00.000 --> 100:00:01.000\nlate\n", "360000-360001:late|"},
      {"cue-7\n00:01.000 --> 00:02.000\nwith an id\nand two lines\n", "1-2:with an id\nand two lines|"},
      {"00:01.000 --> 00:02.000\n", "1-2:|"},
      {"00:01.000 --> 00:02.000\n<i>Hi</i> &amp;lt;3\n", "1-2:Hi &lt;3|"},
      {"00:01.000 --> 00:02.000\n&lt;b&gt;bold&lt;/b&gt; <c.yellow>x</c> <00:01.500>y&nbsp;z\n", "1-2:<b>bold</b> x y z|"},
      {"\xEF\xBB\xBFWEBVTT\r\n \t\r\n00:05.000 --> 00:06.000\r\nlate\r\n\t\n\r\n00:01.000 --> 00:02.000\rearly\r",
       "1-2:early|5-6:late|"},
      {"00:03.000 --> 00:04.000\nb\n\n00:03.000 --> 00:05.000\nc\n\n00:01.000 --> 00:09.000\na\n", "1-9:a|3-4:b|3-5:c|"},
  };
  for (const auto& [document, expected] : cases) {
    const auto timeline = parse(document);
    ASSERT_TRUE(timeline) << document;
    EXPECT_EQ(describe(*timeline), expected) << document;
  }
}

TEST(ServerSubtitleDocumentTest, RefusesBrokenDocuments) {
  const std::pair<std::string_view, Error> cases[] = {
      {"00:00:01.5 --> 00:00:02.000\nx\n", Error::malformedText},
      {"00:60:00.000 --> 01:00:00.000\nx\n", Error::malformedText},
      {"00:00:60.000 --> 00:01:01.000\nx\n", Error::malformedText},
      {"00:02.000 --> 00:01.000\nx\n", Error::malformedText},
      {"00:01.000 --> 00:01.000\nx\n", Error::malformedText},
      {"00:01.000 --> 00:02.000 --> 00:03.000\nx\n", Error::malformedText},
      {"00:01.000 -->\nx\n", Error::malformedText},
      {"id\nother id\n00:01.000 --> 00:02.000\nx\n", Error::malformedText},
      {"just text\n", Error::malformedText},
      {"00:01.000 --> 00:02.000\n\xC3\x28\n", Error::malformedText},
  };
  for (const auto& [document, error] : cases) {
    EXPECT_EQ(failure(parse(document)), error) << document;
  }
  EXPECT_EQ(failure(parse("00:01.000 --> 00:02.000\n" + std::string(65'537, 'x'))), Error::limitExceeded);
  EXPECT_TRUE(parse("00:01.000 --> 00:02.000\n" + std::string(65'536, 'x')));
  EXPECT_EQ(failure(parse(std::string(ServerSubtitleDocument::maximumBytes + 1, '\n'))), Error::limitExceeded);
  std::string many;
  for (std::size_t i = 0; i <= ServerSubtitleDocument::maximumCues; ++i) many += "00:01.000 --> 00:02.000\n\n";
  EXPECT_EQ(failure(parse(many)), Error::limitExceeded);
}

// ffmpeg converts a SubRip file to WebVTT; python's webvtt reader gives the cues an independent reading.
TEST(ServerSubtitleDocumentTest, AgreesWithAnotherWebVTTReader) {
  platform::testing::TempFolder folder("server-subtitles");
  const auto srt = folder.path() / "in.srt";
  const auto vtt = folder.path() / "out.vtt";
  std::ofstream(srt) << "1\n00:00:01,250 --> 00:00:03,000\nHello there\n\n"
                        "2\n00:00:04,000 --> 00:00:06,500\n<i>Two</i>\nlines\n\n"
                        "3\n00:01:02,003 --> 01:00:00,000\nLong — one\n";
  platform::testing::runCommand("ffmpeg -nostdin -loglevel error -y -i " + srt.string() + " " + vtt.string());
  std::ifstream in(vtt, std::ios::binary);
  const std::string document((std::istreambuf_iterator<char>(in)), {});
  const auto ours = parse(document);
  ASSERT_TRUE(ours);

  const std::string script =
      "import webvtt,json,re\n"
      "for c in webvtt.read('" + vtt.string() + "'):\n"
      "  print(json.dumps([c.start_in_seconds, c.end_in_seconds, re.sub('<[^>]*>', '', c.text)]))\n";
  std::ofstream(folder.path() / "read.py") << script;
  FILE* pipe = ::popen((std::string(TAMSEL_PYTHON) + " " + (folder.path() / "read.py").string()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<nlohmann::json> theirs;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) theirs.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(::pclose(pipe), 0);
  ASSERT_EQ(theirs.size(), ours->cues.size());
  for (std::size_t i = 0; i < theirs.size(); ++i) {
    EXPECT_NEAR(ours->cues[i].start, theirs[i][0].get<double>(), 1e-9) << i;
    EXPECT_NEAR(ours->cues[i].end, theirs[i][1].get<double>(), 1e-9) << i;
    EXPECT_EQ(ours->cues[i].text, theirs[i][2].get<std::string>()) << i;
  }
}

TEST(JellyfinSubtitleTrackTest, CatalogueAndMenuEntries) {
  const std::vector<JellyfinMediaStream> streams{
      {.index = 2, .type = "Subtitle", .codec = "SRT", .language = "eng", .title = "English", .displayTitle = "x",
       .isForced = true},
      {.index = 3, .type = "SUBTITLE", .codec = "webvtt", .isHearingImpaired = true},
      {.index = 2, .type = "Subtitle", .codec = "vtt"},           // repeated index
      {.index = 4, .type = "Subtitle", .codec = "ass"},           // not a text format we read
      {.index = 5, .type = "Subtitle"},                           // no codec
      {.index = -1, .type = "Subtitle", .codec = "srt"},          // negative index
      {.type = "Subtitle", .codec = "srt"},                       // no index
      {.index = 6, .type = "Audio", .codec = "srt"},
      {.index = 7, .type = "subtitle", .codec = "subrip"},
  };
  const auto tracks = JellyfinSubtitleTrack::tracks(streams);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0], (JellyfinSubtitleTrack{2, "srt", "eng", "English", true, false}));
  EXPECT_EQ(tracks[0].streamInfo().title, "English — Forced");
  EXPECT_EQ(tracks[1].streamInfo().title, "SDH");
  EXPECT_EQ(tracks[2].streamInfo().title, std::nullopt);
  const StreamInfo info = tracks[0].streamInfo();
  EXPECT_EQ(info, (StreamInfo{.index = 2, .kind = StreamInfo::Kind::subtitle, .codec = "srt", .language = "eng",
                              .title = "English — Forced"}));
}

TEST(RememberedServerSubtitleTest, MatchesTheTracksOfAnotherTitle) {
  const std::vector<JellyfinSubtitleTrack> tracks{
      {7, "srt", "en", std::nullopt, false, false},     {3, "srt", "eng", std::nullopt, true, false},
      {5, "vtt", "en-US", " Commentary ", false, false}, {9, "vtt", "fre", "Café", false, false},
      {8, "vtt", "fre", std::nullopt, false, false}};
  const std::pair<RememberedServerSubtitle, std::optional<int>> cases[] = {
      {{"en", std::nullopt, false, false}, 5},
      {{std::nullopt, "commentary", false, false}, 5},
      {{std::nullopt, std::nullopt, false, false}, std::nullopt},
      {{"en", "nothing like it", false, false}, 5},
      {{"fr", "cafe", false, false}, 9},
      {{"en", std::nullopt, true, false}, 3},
      {{"de", std::nullopt, false, false}, std::nullopt},
  };
  for (const auto& [remembered, index] : cases) {
    EXPECT_EQ(remembered.match(tracks), index) << remembered.toJSON().dump();
  }
  const RememberedServerSubtitle fromTrack(tracks[2]);
  EXPECT_EQ(fromTrack, (RememberedServerSubtitle{"en", "commentary", false, false}));
  EXPECT_EQ(foldedSubtitleTitle(" \n Ünïcode ÉTÉ\t"), "unicode ete");
}

TEST(RememberedServerSubtitleTest, JSONForm) {
  const RememberedServerSubtitle full{"de", "sdh", true, false};
  EXPECT_EQ(full.toJSON().dump(), R"({"forced":true,"hearingImpaired":false,"language":"de","title":"sdh"})");
  EXPECT_EQ(RememberedServerSubtitle(std::nullopt, std::nullopt, false, true).toJSON().dump(),
            R"({"forced":false,"hearingImpaired":true})");
  EXPECT_EQ(RememberedServerSubtitle::fromJSON(full.toJSON()), full);
  for (const char* broken : {R"({"forced":true})", R"({"forced":1,"hearingImpaired":false})",
                             R"({"forced":true,"hearingImpaired":false,"language":3})", "[]"}) {
    EXPECT_EQ(RememberedServerSubtitle::fromJSON(nlohmann::json::parse(broken)), std::nullopt) << broken;
  }
}

}  // namespace
}  // namespace tamsel::player
