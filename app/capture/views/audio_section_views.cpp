#include "app/capture/views/audio_section_views.h"

#include <QPointer>

#include "app/capture/views/ducking_settings.h"
#include "app/capture/views/input_chooser_sheet.h"
#include "app/capture/channel_meter.h"
#include "platform/ui/window_helpers.h"

namespace tamsel::app::capture_views {

void installAudioViews(AudioSectionServices& section, const AudioViewServices& views) {
  const MicrophoneRowContext rows = section.rows;
  AppState* state = &rows.appState;
  section.soundsRow = [rows, views](QWidget* parent) -> QWidget* {
    return new SoundEffectsSettings({.appState = rows.appState,
                                     .effects = views.effects,
                                     .main = rows.main.executor(),
                                     .clock = rows.clock,
                                     .chooseFile = views.chooseFile},
                                    parent);
  };
  section.duckRow = [state](QWidget* parent) -> QWidget* { return new DuckingSettings(*state, parent); };
  section.rows.chooseInput = [rows, catalog = &views.catalog](QWidget& row, const capture::InputDeviceInfo& device,
                                                               int channels) {
    auto sheet = std::make_shared<QPointer<QWidget>>();
    auto meter = capture::ChannelMeter::make(*catalog, rows.main.executor(), rows.clock, rows.textLog);
    auto* content = new InputChooserSheet(rows.appState, device, channels, std::move(meter), [sheet] {
      if (*sheet) (*sheet)->close();
    });
    content->setWindowTitle(QString::fromStdString(device.name));  // the sheet's window names the microphone
    *sheet = platform::ui::showSheet(row, content);
  };
}

}  // namespace tamsel::app::capture_views
