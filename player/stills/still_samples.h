#pragma once
// The sample data every still is drawn from: the two landscapes and three television cues by their
// raw names, the window size, the demo chapters, the caption cues with their word timings and the
// audio tracks of the captions-menu scene. Qt-free and fixed: the same call always gives the same
// value, so a still is a pure function of its arguments.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/captions/caption_timeline.h"
#include "player/media/stream_info.h"

namespace tamsel::player::stills {

// The landscape a synthetic film draws.
enum class Scene { dusk, snow };
std::string_view rawValue(Scene scene);
// Exactly "dusk" or "snow"; any other text (a capital letter included) gives none.
std::optional<Scene> sceneNamed(std::string_view raw);

// The caption of the television still.
enum class TVCue { one, two, stacked };
std::string_view rawValue(TVCue cue);
std::optional<TVCue> tvCueNamed(std::string_view raw);

struct StillSize {
  double width = 0, height = 0;
};
// The size the window scenes are meant to be rendered at.
inline constexpr StillSize windowSize{1280, 800};
// The video picture the player stills stand in for, and a test frame's size.
inline constexpr StillSize filmSize{1920, 804};

// The standard playhead time of the player scenes: the double just below 11.48, where "make" of the
// still cue is being spoken.
inline constexpr double stillNow = 11.479999999999999;
inline constexpr double realFrenchNow = 609;
// The standard transport: where the playhead stands and how long the title is.
inline constexpr double transportTime = 2467, transportDuration = 6750;

// Nine chapters, "Arrival" at 0 s to "Return" at 6420 s; made once, shared.
const std::vector<Chapter>& demoChapters();
// The nine chapter titles and "Credits": the titles of the ten test frames.
const std::array<std::string_view, 10>& testChapterTitles();
// The text a test frame shows: "4 · Harbour" for index 3. Index 0 … 9 only (TAMSEL_CHECK).
std::string testFrameText(int index);
// The test frame's landscape and hue: snow when index mod 3 = 1, hue index × 0.17.
Scene testFrameScene(int index);
double testFrameHue(int index);
// An artwork tile's landscape and hue: snow for an odd index, hue index × 0.13.
Scene artworkScene(int index);
double artworkHue(int index);

// The caption cues. Word k (in reading order across the lines) starts at 10 + 0.34·k s and ends
// 0.28 s later; no word is joined.
const DisplayCue& stillCue();  // made once, shared
DisplayCue stackedCue(bool long_);
DisplayCue dubCue();
DisplayCue frenchCue();
// The real-timing cue of the French scene at 609 s: French lines with English as the original, or
// the other way round when swapped.
DisplayCue realFrenchCue(bool swapped);
// The television one-liner, stored whole without word timings.
DisplayCue tvOneCue();
// The cue of a television still.
DisplayCue tvCue(TVCue cue);

// The captions-menu scene's audio: ac3, 6 channels at 48 kHz, "pol" (index 1, the default), "eng"
// (2) and "fre" (3).
std::vector<StreamInfo> sampleAudioTracks();

}  // namespace tamsel::player::stills
