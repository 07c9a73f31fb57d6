#pragma once
// Fills the audio section's hooks with the audio settings views: "audio.sounds" gets
// SoundEffectsSettings, "audio.duck" DuckingSettings, and a multi-channel microphone's input button
// presents InputChooserSheet as a sheet of the row's window, with a new ChannelMeter each time and
// "Done" closing it. The program calls this when it builds the settings window's services.
#include "app/capture/views/sound_effects_settings.h"
#include "app/settings/views/rows/audio_items.h"

namespace tamsel::app::capture {
class DeviceCatalog;
}

namespace tamsel::app::capture_views {

struct AudioViewServices {
  capture::SoundEffects& effects;
  const capture::DeviceCatalog& catalog;
  SoundEffectsSettings::ChooseFile chooseFile = {};  // none: the desktop's file dialog
};

// The views run on the section's main queue and clock and log to its text log.
void installAudioViews(AudioSectionServices& section, const AudioViewServices& views);

}  // namespace tamsel::app::capture_views
