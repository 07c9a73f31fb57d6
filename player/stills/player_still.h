#pragma once
// The player stills: the player window at one instant (PlayerStill), its volume pill (VolumeStill),
// its transport bar (TransportStill) and a caption menu with its heading (MenuStill). Each places the
// player screen's live views (caption cue, status pill, centre glyph, audio question, scrubber,
// captions glyph, transport surface) with fixed inputs and draws the parts whose live versions need
// a running model (back button, volume pill, the bar's buttons, the menu) as fixed copies. None reads
// a model or user defaults, starts a timer or hands out an action that does anything; the embedded
// live views keep their own behaviour (the scrubber follows the pointer, the audio question's
// answers go to the preferences given).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QImage>
#include <QWidget>

#include "player/brand/caption_names.h"
#include "player/brand/transport_surface.h"
#include "player/captions/caption_style.h"
#include "player/captions/caption_timeline.h"
#include "player/media/stream_info.h"
#include "player/stills/still_samples.h"

namespace tamsel::player {
class PlayerPreferences;
}

namespace tamsel::player::stills {

// What a transport still shows. `duration` must not be negative (TAMSEL_CHECK).
struct TransportValues {
  double time = 0;
  double duration = 0;
  std::vector<Chapter> chapters;
  std::optional<std::pair<double, std::optional<QImage>>> probe;  // the scrubber's frozen preview
};
// The standard transport: 2467 s of 6750 s over the demo chapters, no probe.
TransportValues standardTransport();

// A fixed copy of the transport bar: "41:07", the scrubber (buffered 6 s ahead), "1:52:30", then the
// AirPlay, audio, captions (on) and full-screen glyphs. No play/pause, back, episode or volume control.
class TransportStill : public QWidget {
 public:
  explicit TransportStill(const TransportValues& values, QWidget* parent = nullptr);
};

// A fixed copy of the volume pill at a 70 % level; `open` slides the level slider out beside the
// speaker.
class VolumeStill : public brand::TransportSurface {
 public:
  explicit VolumeStill(bool open, QWidget* parent = nullptr);
};

// A caption menu: the heading over a 400-point box with one row per entry ("name (detail)"), an
// absent entry drawn as a separator line. Takes the colour scheme of what shows it.
class MenuStill : public QWidget {
 public:
  MenuStill(const std::string& heading, const brand::CaptionMenuList& entries, QWidget* parent = nullptr);
};

struct PlayerValues {
  Scene scene = Scene::dusk;
  std::optional<std::string> status;  // drawn in place of the caption when present
  bool captions = true;
  DisplayCue cue;
  CaptionStyle style;
  TransportValues transport;
  bool centre = false;
  bool showsTransport = false;
  bool volumeOpen = false;
  bool ask = false;
  double now = stillNow;
};

// The whole player window, 1280 × 800, in the dark scheme. The caption's size and place always follow
// the tamsel preset on a 1920 × 804 picture (`style` changes only how the cue is drawn), lifted clear
// of a shown transport. `preferences` receive the audio question's answers; required when `ask` is on
// (TAMSEL_CHECK).
class PlayerStill : public QWidget {
 public:
  PlayerStill(PlayerValues values, PlayerPreferences* preferences, QWidget* parent = nullptr);
  // How far the caption moves up to clear the transport, for a cue block ending at `blockBottom`.
  static double captionLift(double blockBottom, bool showsTransport);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamsel::player::stills
