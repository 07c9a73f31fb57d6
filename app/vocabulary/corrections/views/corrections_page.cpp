#include "app/vocabulary/corrections/views/corrections_page.h"

#include "app/vocabulary/enrollment/enrollment_recorder.h"
#include "engine/adapter/transcription_service.h"

namespace tamsel::app::corrections {

CorrectionsView* correctionsPage(CorrectionsPageServices services, QWidget* parent) {
  static EmptyTaughtWordStore store;
  static engine::adapter::TranscriptionService transcription;
  auto enrollment = [services] {
    return enrollment::ContinuousEnrollFlow::Environment{
        .recorder = enrollment::EnrollmentRecorder::make({.open = enrollment::EnrollmentRecorder::defaultSource(services.devices),
                                                          .main = services.main,
                                                          .log = services.log}),
        .output = services.output,
        .service = transcription,
        .clock = services.clock,
        .main = services.main,
        .log = services.log,
        .hotwordStore = services.hotwordStore()};
  };
  return new CorrectionsView({.model = {.store = store,
                                        .preferredLanguage = services.preferredLanguage,
                                        .output = services.output,
                                        .clock = services.clock,
                                        .main = services.main},
                              .enrollment = std::move(enrollment)},
                             parent);
}

}  // namespace tamsel::app::corrections
