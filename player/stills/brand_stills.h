#pragma once
// BrandStills: ready-made still pictures of the player and the library, built entirely from sample
// data, for a host to render (at windowSize or a size of its own). Nothing in the system shows them;
// none touches a player model, a media server or user defaults. Each scene returns a new view, and
// the same arguments always give the same picture. Two host inputs stand where a live view needs
// one: the preferences the audio question's answers go to (firstRun), and the environment the
// library tiles load their artwork through (library, episodes). sampleArtwork() is such a source,
// drawing artwork(i) for the addresses sampleArtworkAddresses() names, so no server is needed.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QSizeF>
#include <QWidget>

#include "player/browse/browse_environment.h"
#include "player/captions/caption_style.h"
#include "player/stills/still_samples.h"

namespace tamsel::player {
class PlayerPreferences;
}

namespace tamsel::player::stills {

class BrandStills {
 public:
  using View = std::unique_ptr<QWidget>;

  // The player window with the still cue, transport, centre glyph, volume pill and back pill.
  static View player(Scene scene);
  // As player(), with the volume slider open and the audio question asking `preferences`.
  static View firstRun(Scene scene, PlayerPreferences& preferences);
  // As player(), with the status "Preparing captions…" in place of the caption.
  static View preparing(Scene scene);
  // Captions off, the transport at `at` of `duration` with the scrubber's frozen probe at `at`.
  static View scrubbing(Scene scene, std::vector<Chapter> chapters, double duration, double at,
                        std::optional<QImage> thumbnail);
  // The long stacked cue in the letterbox bar; no transport, centre glyph or question.
  static View inBar(Scene scene);
  // A stacked cue with the transport; `reference` replaces the style's reference colour.
  static View stacked(Scene scene, bool long_, std::optional<CaptionStyle::RGBA> reference);
  // The dub cue: the long stacked words over their English original, each with its own timing.
  static View stackedDub(Scene scene);
  // The French cue with its English original at `scale` of the caption size.
  static View french(double scale);
  // The real-timing cue at 609 s, French over English or swapped.
  static View realFrench(bool swapped);
  // The captions menu of the sample tracks with the original unknown and with it Polish.
  static View captionsMenu();
  // The sidebar in the standard and in the proposal look side by side.
  static View sidebarOptions();
  static View episodes(const browse::BrowseEnvironment& env, std::vector<std::string> artwork);
  static View library(const browse::BrowseEnvironment& env, std::vector<std::string> artwork);
  // A synthetic film: snow for an odd index, hue index × 0.13; no fixed size.
  static View artwork(int index);
  // A numbered film frame, 1920 × 804: "i+1 · <title>" over the film. Index 0 … 9 (TAMSEL_CHECK).
  static View testFrame(int index);
  // The placeholder wing icon framed 1024 × 1024.
  static View placeholderIcon();
  // A caption layout on a 1920 × 1080 television canvas, with the layout guides when `guides`.
  static View tv(QSizeF display, TVCue cue, bool guides, double scale);
  // The preset style without an upper bound on the caption point size.
  static CaptionStyle tvStyle();

  // The artwork addresses "stills:artwork/0" … "stills:artwork/<n-1>".
  static std::vector<std::string> sampleArtworkAddresses(int count);
  // Answers those addresses with artwork(i) drawn at 640 × 360 as PNG; any other address with none.
  static browse::BrowseEnvironment::ArtworkSource sampleArtwork();
  // artwork(index) drawn into an image of `size`.
  static QImage artworkImage(int index, QSize size);
};

}  // namespace tamsel::player::stills
