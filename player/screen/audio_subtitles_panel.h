#pragma once
// AudioSubtitlesPanel: the modal layer in which the user picks how a title sounds and reads: the
// audio-and-caption presets, an embedded or server subtitle track, whether the original language may
// be looked up at TMDB, and the caption settings. Every choice is a chip; the panel reads the model
// and calls its operations, and redraws whenever the model changes. A click on the backdrop, the
// close button or Escape calls `close`.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "player/media/stream_info.h"

class QVBoxLayout;
class QScrollArea;

namespace tamsel::platform::async {
class MainActor;
}
namespace tamsel::player {
class PlayerModel;
class PlayerPreferences;
class LaunchOverrides;
}  // namespace tamsel::player

namespace tamsel::player::screen {

// The subtitle tracks in the panel's order: by language code, title and codec, each trimmed and
// folded without case or accents, then by stream index.
std::vector<StreamInfo> subtitleTrackOrder(std::vector<StreamInfo> tracks);

class AudioSubtitlesPanel : public QWidget {
 public:
  struct Services {
    PlayerPreferences& preferences;
    platform::async::MainActor& mainActor;
    const LaunchOverrides& overrides;
    // Where the TMDB lookup reads the user's API key; none when the player has no data folder.
    std::optional<std::filesystem::path> tmdbKeyFile = std::nullopt;
  };
  AudioSubtitlesPanel(std::shared_ptr<PlayerModel> model, Services services, std::function<void()> close,
                      std::function<void()> custom, QWidget* parent = nullptr);
  ~AudioSubtitlesPanel() override;
  QWidget& card() const { return *card_; }
  QWidget* settingsSheet() const { return settings_; }

 protected:
  // A modal layer (modal_layer.h): its backdrop keeps the pointer and the keys from the picture.
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild();
  void scheduleRebuild();
  void place();

  std::shared_ptr<PlayerModel> model_;
  Services services_;
  std::function<void()> close_, custom_;
  bool tmdbLookup_;
  bool rebuildQueued_ = false;
  std::uint64_t observer_ = 0;
  QWidget* card_;
  QScrollArea* scroll_;
  QWidget* content_ = nullptr;
  QPointer<QWidget> settings_;
};

}  // namespace tamsel::player::screen
