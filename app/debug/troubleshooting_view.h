#pragma once
// TroubleshootingView: the developer page "troubleshooting": record a carrier sentence with a word of
// your own and get a probe card per recording, newest first, with what the phonetic analysis and the
// transcript made of it. Neither has a service on this system: both requests finish without a
// result, so every card shows the "Isolated word (IPA)" block with a dash. Recordings and probes live
// in memory only and go with the page. Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QScrollArea>

#include "app/vocabulary/enrollment/enrollment_audio.h"
#include "platform/async/async.h"
#include "platform/async/executor.h"
#include "platform/os/uuid.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tamsel::app::debug {

struct Probe {
  platform::Uuid id;
  std::string ipa;      // the isolated word
  std::string fullIpa;  // the whole utterance
  std::string heard;    // the transcript
};

class TroubleshootingView : public QScrollArea {
 public:
  // Recordings of this many samples or fewer (0.2 s) are dropped.
  static constexpr std::size_t shortest = 3200;
  struct Analysis {
    std::string ipa;
    std::string fullIpa;
  };
  struct Services {
    platform::async::Executor main;
    enrollment::EnrollmentAudio& recorder;  // the enrollment's own microphone recorder in the program
    // The phonetic analysis and the transcript of a recording; unset: no result.
    std::function<platform::async::Async<std::optional<Analysis>>(std::vector<float>)> analyse = {};
    std::function<platform::async::Async<std::optional<std::string>>(std::vector<float>)> transcribe = {};
  };

  explicit TroubleshootingView(Services services, QWidget* parent = nullptr);
  ~TroubleshootingView() override;

  // Starts or stops a recording (the record button and Space).
  void toggle();
  bool analyzing() const { return analyzing_; }
  const std::vector<Probe>& results() const { return results_; }
  QPushButton& recordButton() const { return *record_; }
  // The level bar's filled width for `level` over a width of `width` points.
  static double levelWidth(float level, double width);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void refresh();
  void showProbes();

  Services services_;
  bool analyzing_ = false;
  std::vector<Probe> results_;
  QPushButton* record_;
  QPushButton* clear_;
  QWidget* meter_;
  QWidget* busy_;
  QVBoxLayout* probes_;
  // Cleared when the page goes: an analysis that ends later finds it gone.
  std::shared_ptr<TroubleshootingView*> self_;
};

}  // namespace tamsel::app::debug
