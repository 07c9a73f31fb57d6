#include "app/vocabulary/corrections/views/corrections_page.h"

#include "app/vocabulary/enrollment/enrollment_recorder.h"

namespace tamsel::app::corrections {

CorrectionsView* correctionsPage(CorrectionsPageServices services, QWidget* parent) {
  TaughtWordFile& store = services.store;
  auto enrollment = [services, &store] {
    return enrollment::ContinuousEnrollFlow::Environment{
        .recorder = enrollment::EnrollmentRecorder::make({.open = enrollment::EnrollmentRecorder::defaultSource(services.devices),
                                                          .main = services.main,
                                                          .log = services.log}),
        .output = services.output,
        .service = services.transcription,
        .clock = services.clock,
        .main = services.main,
        .log = services.log,
        .hotwordStore = services.hotwordStore(),
        .enrolled = [&store](std::string language, std::string spelling) { return store.enrol(std::move(language), std::move(spelling)); }};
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
