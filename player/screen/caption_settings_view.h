#pragma once
// CaptionSettingsView: the "Caption Settings" sheet: the captioner (through the model, which stores
// and restarts), the streaming captioner's knobs ("Default" removes the key; a change logs a
// "CAPTIONS SETTINGS" line, rebuilds the form so each row reads its stored value afresh and restarts
// captions) and the audio time-pitch (read when the next playback engine is made). "Done" closes.
#include <functional>
#include <memory>

#include <QWidget>

#include "platform/defaults/user_defaults.h"
#include "player/captions/streaming_settings.h"
#include "player/model/player_model.h"

class QComboBox;
class QVBoxLayout;

namespace tamsel::player::screen {

class CaptionSettingsView : public QWidget {
 public:
  CaptionSettingsView(std::shared_ptr<PlayerModel> model, std::shared_ptr<platform::UserDefaults> defaults,
                      const LaunchOverrides& overrides, std::function<void()> close, QWidget* parent = nullptr);
  ~CaptionSettingsView() override;
  int revision() const { return revision_; }

 private:
  void build();
  void changed();

  std::shared_ptr<PlayerModel> model_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  StreamingSettings knobs_;
  std::function<void()> close_;
  int revision_ = 0;
  QVBoxLayout* layout_ = nullptr;
  QWidget* form_ = nullptr;
  std::uint64_t observation_ = 0;
};

}  // namespace tamsel::player::screen
