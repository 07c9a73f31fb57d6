#include "player/stills/still_samples.h"

#include "platform/base/check.h"

namespace tamsel::player::stills {

namespace {

using Words = std::vector<std::vector<engine::TimedWord>>;
using Line = std::vector<std::string>;

// Word k of all lines, in reading order, starts at t0 + k·step and lasts `length`.
Words timed(const std::vector<Line>& lines, double t0, double step, double length) {
  Words words;
  int k = 0;
  for (const auto& line : lines) {
    auto& out = words.emplace_back();
    for (const auto& text : line) {
      const double start = t0 + k++ * step;
      out.push_back({.text = text, .start = start, .end = start + length, .joined = false});
    }
  }
  return words;
}

std::string joined(const Line& words) {
  std::string line;
  for (const auto& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

// A cue whose lines are its words joined with spaces, timed from 10 s in steps of 0.34 s.
DisplayCue wordCue(std::string id, const std::vector<Line>& lines, std::optional<std::vector<std::string>> original) {
  DisplayCue cue{.id = std::move(id), .original = std::move(original)};
  for (const auto& line : lines) cue.lines.push_back(joined(line));
  cue.words = timed(lines, 10, 0.34, 0.28);
  return cue;
}

const std::vector<Line> longStacked{{"A", "czar", "jest", "wizytówką", "każdego", "mężczyzny,"},
                                    {"atrybutem", "jego", "prestiżu."}};

struct Spoken {
  std::string text;
  double start, end;
};
std::vector<engine::TimedWord> spoken(std::initializer_list<Spoken> words) {
  std::vector<engine::TimedWord> out;
  for (const auto& word : words) out.push_back({.text = word.text, .start = word.start, .end = word.end});
  return out;
}

}  // namespace

std::string_view rawValue(Scene scene) { return scene == Scene::dusk ? "dusk" : "snow"; }

std::optional<Scene> sceneNamed(std::string_view raw) {
  if (raw == "dusk") return Scene::dusk;
  if (raw == "snow") return Scene::snow;
  return std::nullopt;
}

std::string_view rawValue(TVCue cue) {
  switch (cue) {
    case TVCue::one: return "one";
    case TVCue::two: return "two";
    case TVCue::stacked: return "stacked";
  }
  return "one";
}

std::optional<TVCue> tvCueNamed(std::string_view raw) {
  for (const TVCue cue : {TVCue::one, TVCue::two, TVCue::stacked})
    if (raw == rawValue(cue)) return cue;
  return std::nullopt;
}

const std::vector<Chapter>& demoChapters() {
  static const std::vector<Chapter> chapters{{0, "Arrival"},     {610, "The Thaw"}, {1490, "North Road"},
                                             {2210, "Harbour"},  {3120, "Lights Out"}, {3900, "Signal"},
                                             {4710, "Crossing"}, {5480, "Ice"},     {6420, "Return"}};
  return chapters;
}

const std::array<std::string_view, 10>& testChapterTitles() {
  static constexpr std::array<std::string_view, 10> titles{"Arrival", "The Thaw",  "North Road", "Harbour", "Lights Out",
                                                           "Signal",  "Crossing", "Ice",        "Return",  "Credits"};
  return titles;
}

std::string testFrameText(int index) {
  TAMSEL_CHECK(index >= 0 && index <= 9, "a test frame's index is 0 … 9, one per title of testChapterTitles");
  return std::to_string(index + 1) + " \u00B7 " + std::string(testChapterTitles()[static_cast<std::size_t>(index)]);
}

Scene testFrameScene(int index) { return index % 3 == 1 ? Scene::snow : Scene::dusk; }
double testFrameHue(int index) { return index * 0.17; }
Scene artworkScene(int index) { return index % 2 != 0 ? Scene::snow : Scene::dusk; }
double artworkHue(int index) { return index * 0.13; }

const DisplayCue& stillCue() {
  static const DisplayCue cue =
      wordCue("still", {{"I", "never", "thought", "we'd", "make", "it"}, {"this", "far", "north."}}, std::nullopt);
  return cue;
}

DisplayCue stackedCue(bool long_) {
  if (long_)
    return wordCue("stacked", longStacked,
                   std::vector<std::string>{"A co jest wizytówką każdego mężczyzny,", "atrybutem jego prestiżu?"});
  return wordCue("stacked", {{"Dzień", "dobry,"}, {"panie", "doktorze."}},
                 std::vector<std::string>{"Good morning,", "doctor."});
}

DisplayCue dubCue() {
  const std::vector<Line> original{{"And", "what", "is", "the", "calling", "card", "of", "every", "man,"},
                                   {"the", "mark", "of", "his", "prestige?"}};
  DisplayCue cue = wordCue("stacked", longStacked, std::vector<std::string>{joined(original[0]), joined(original[1])});
  cue.originalWords = timed(original, 10.1, 0.3, 0.26);
  return cue;
}

DisplayCue frenchCue() {
  return wordCue("fr",
                 {{"Je", "ne", "sais", "pas", "ce", "qu'il", "veut,"}, {"mais", "il", "attend", "depuis", "une", "heure."}},
                 std::vector<std::string>{"I don't know what he wants, but he's been waiting for an hour."});
}

DisplayCue realFrenchCue(bool swapped) {
  const std::vector<std::string> french{"Comment ça va aujourd'hui ?", "C'est la fille de mes rêves."};
  const std::vector<std::string> english{"How are you today?", "She's the girl of my dreams."};
  const Words frenchWords{
      spoken({{"Comment", 608.14, 608.36}, {"ça", 608.42, 608.50}, {"va", 608.50, 608.58}, {"aujourd'hui ?", 608.98, 609.06}}),
      spoken({{"C'est", 609.14, 609.30},
              {"la", 609.30, 609.42},
              {"fille", 609.58, 609.66},
              {"de", 609.66, 609.74},
              {"mes", 609.82, 609.90},
              {"rêves.", 609.90, 610.06}})};
  const Words englishWords{
      spoken({{"How", 607.90, 607.98}, {"are", 607.98, 608.14}, {"you", 608.50, 608.58}, {"today?", 608.58, 608.66}}),
      spoken({{"She's", 608.66, 608.74},
              {"the", 608.90, 609.06},
              {"girl", 609.22, 609.30},
              {"of", 609.30, 609.36},
              {"my", 609.36, 609.42},
              {"dreams.", 609.66, 609.74}})};
  if (swapped) return {.id = "real", .lines = english, .original = french, .words = englishWords, .originalWords = frenchWords};
  return {.id = "real", .lines = french, .original = english, .words = frenchWords, .originalWords = englishWords};
}

DisplayCue tvOneCue() { return {.id = "one", .lines = {"I never thought we'd make it this far north."}}; }

DisplayCue tvCue(TVCue cue) {
  switch (cue) {
    case TVCue::one: return tvOneCue();
    case TVCue::two: return stillCue();
    case TVCue::stacked: return stackedCue(true);
  }
  return tvOneCue();
}

std::vector<StreamInfo> sampleAudioTracks() {
  std::vector<StreamInfo> tracks;
  for (const auto& [index, language] : {std::pair{1, "pol"}, {2, "eng"}, {3, "fre"}})
    tracks.push_back({.index = index,
                      .kind = StreamInfo::Kind::audio,
                      .codec = "ac3",
                      .language = language,
                      .isDefault = index == 1,
                      .channels = 6,
                      .sampleRate = 48000,
                      .sampleAspect = 1});
  return tracks;
}

}  // namespace tamsel::player::stills
