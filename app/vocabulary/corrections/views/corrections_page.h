#pragma once
// correctionsPage: the corrections page as the settings window's developer sheet shows it, over the
// application's taught-word store and transcription service. Each enrollment sheet it opens records
// through an EnrollmentRecorder of its own on the default input, hears through the service and hands
// the finished reading to the store. Main thread.
#include <filesystem>
#include <functional>
#include <string>

#include "app/vocabulary/corrections/taught_word_file.h"
#include "app/vocabulary/corrections/views/corrections_view.h"
#include "engine/adapter/correction_store.h"
#include "engine/adapter/stt_engine.h"
#include "platform/audio_device/audio_device_catalog.h"

namespace tamsel::app::corrections {

struct CorrectionsPageServices {
  std::function<std::string()> preferredLanguage;  // the application state's
  platform::AudioOutput& output;
  platform::Clock& clock;
  platform::async::Executor main;
  const platform::AudioDeviceCatalog& devices;  // outlives the page
  std::function<void(const std::string&)> log;  // "ENROLL: …" lines of the "APP" log
  // The application's: both outlive every page (a closed page's tasks may still reach them).
  TaughtWordFile& store;
  engine::adapter::STTEngine& transcription;
  std::function<std::filesystem::path()> hotwordStore = engine::adapter::CorrectionStore::baseURL;
};

CorrectionsView* correctionsPage(CorrectionsPageServices services, QWidget* parent);

}  // namespace tamsel::app::corrections
