#pragma once
// The transport's controls over the picture: the bar (the playhead, then on a compact screen the
// "Playback Options" menu, else the captions, picture-in-picture and full-screen buttons), the
// centre row (episode buttons, hold-to-seek back, play/pause, hold-to-seek forward; the cluster fades
// out while the user scrubs), and the back button group ("Library" and search) of the top-leading
// corner. The screen places them, fades them with the transport and tells them of its changes.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QWidget>

#include "platform/os/clock.h"
#include "player/screen/audio_subtitles_panel.h"
#include "player/screen/playback_options.h"

class QToolButton;
class QHBoxLayout;

namespace tamsel::player {
class PlayerModel;
}

namespace tamsel::player::chrome {
class Fade;
}

namespace tamsel::player::screen {

class CaptionsGlyph;
class CenterPlayGlyph;
class Playhead;

class TransportBar : public QWidget {
 public:
  struct Hooks {
    std::function<std::vector<MenuItem>()> menuItems;
    std::function<void()> audioSubtitles;
    std::function<void()> toggleFullScreen;
    std::function<bool()> fullScreen;
  };
  TransportBar(std::shared_ptr<PlayerModel> model, Playhead* playhead, Hooks hooks, QWidget* parent = nullptr);
  void setCompact(bool compact);
  void refresh();  // the glyphs, help texts and which buttons show, from the model and the window
  // A control placed after the playhead (the AirPlay button), before the menu or the icon group.
  void setAirPlayButton(QWidget* button);

 private:
  std::shared_ptr<PlayerModel> model_;
  Hooks hooks_;
  QHBoxLayout* row_;
  QToolButton* options_;
  QWidget* icons_;
  QToolButton* captions_;
  CaptionsGlyph* captionsGlyph_;
  QToolButton* pip_;
  QToolButton* fullScreen_;
  bool compact_ = false;
};

class TransportRow : public QWidget {
 public:
  // The least darkening of the pool over the cluster's buttons: a white glyph on white darkened so
  // stands at 4:1, at least 3:1 at its anti-aliased edge.
  static constexpr double poolOpacity = 0.5;
  // `touched` records activity; `refresh` is the screen's refreshTransport.
  TransportRow(std::shared_ptr<PlayerModel> model, platform::Clock& clock, std::function<void()> touched,
               std::function<void()> refresh, QWidget* parent = nullptr);
  ~TransportRow() override;
  void setCompact(bool compact);
  void setScrubbing(bool scrubbing);
  void refresh();
  bool clusterShown() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<PlayerModel> model_;
  platform::Clock& clock_;
  std::function<void()> touched_, refreshTransport_;
  QHBoxLayout* row_;
  QWidget* cluster_ = nullptr;
  CenterPlayGlyph* play_ = nullptr;
  QToolButton* playButton_ = nullptr;
  QToolButton* previous_;
  QToolButton* next_;
  std::unique_ptr<chrome::Fade> clusterFade_;
  bool compact_ = false;
  bool scrubbing_ = false;
  void build();
};

// The preset chips above the bar on a large screen: one chip per inline preset, then "More…"
// (the whole panel). Empty (and hidden by the screen) when there are no presets.
class PresetChips : public QWidget {
 public:
  PresetChips(std::shared_ptr<PlayerModel> model, std::function<void()> more, QWidget* parent = nullptr);
  // Rebuilds from the presets of the moment; none without the services.
  void refresh(const AudioSubtitlesPanel::Services* services);
  bool hasPresets() const { return presets_ > 0; }

 private:
  std::shared_ptr<PlayerModel> model_;
  std::function<void()> more_;
  class QScrollArea* scroll_;
  int presets_ = 0;
};

class BackButtons : public QWidget {
 public:
  BackButtons(std::function<void()> back, std::function<void()> search, QWidget* parent = nullptr);
  void setCompact(bool compact);

 private:
  std::optional<bool> compact_;  // none until first laid out
  QWidget* group_;  // the buttons, under their shadow
  QToolButton* library_;
  QToolButton* search_ = nullptr;
};

}  // namespace tamsel::player::screen
