#pragma once
// ContinuousEnrollFlow: the logic of the screen on which the user teaches one vocabulary word by voice
// alone. It owns the screen's state, listens through its EnrollmentAudio, decides every tick (0.12 s
// of sleep on the injected clock) from the level and the live transcript whether the current beat is
// finished, and moves through `loading` → `capture` (the user describes the word and ends with
// "that's about it") → `reading` (a three-sentence passage that holds the word, its words lit as they
// are heard) → `done`. It also carries the screen's lifecycle: appear() enters `capture`, each spoken
// beat starts one listening, `done` waits 1 s and then reports onChanged and dismisses; close() and
// disappear() stop everything without reporting.
//
// Each listening opens a session of the transcription service and feeds it what the microphone
// brought every tick; the session's answers are the live transcript (heardPartial() sets one too).
// Without a session (the service refused it) the listening goes on deaf. A finished reading is the
// word's take, handed to `enrolled` before `done`. No analysis, pronunciation or read-back is made
// here: the take path (`confirm`, `similar` and their operations) is built but no transition enters
// it (the folder's README).
//
// Main thread only: every operation, the listening task, its ticks and the closing wait run on
// `main`. Tasks hold the flow strongly until they end; the flow holds no lock.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/vocabulary/enrollment/enrollment_audio.h"
#include "app/vocabulary/voice/sample_player.h"
#include "engine/adapter/hotword_records.h"
#include "engine/adapter/stt_engine.h"
#include "platform/async/async.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/audio_output/audio_output.h"
#include "platform/os/clock.h"

namespace tamsel::app::enrollment {

enum class Beat { loading, capture, reading, confirm, similar, done };
std::string_view name(Beat beat);

class ContinuousEnrollFlow : public std::enable_shared_from_this<ContinuousEnrollFlow> {
 public:
  // The verdict of one tick.
  enum class Step { none, contextDone, utteranceDone, accept, retake, skip };
  struct Carrier {
    std::string pre, suf;
    bool operator==(const Carrier&) const = default;
  };
  struct Environment {
    std::shared_ptr<EnrollmentAudio> recorder;
    platform::AudioOutput& output;         // the read-backs' player
    engine::adapter::STTEngine& service;   // the application state's transcription service
    platform::Clock& clock;                // ticks and the closing wait
    platform::async::Executor main;
    std::function<void(const std::string&)> log;  // one "ENROLL: …" line of the "APP" log
    std::filesystem::path hotwordStore;           // CorrectionStore::baseURL()
    // The reading finished: one take of the word in the language, for the taught-word store; none:
    // kept nowhere.
    std::function<platform::async::Async<void>(std::string language, std::string spelling)> enrolled;
  };
  struct Inputs {
    std::string language;
    std::string spelling;
    std::function<void()> onChanged;  // once, after `done`
    std::function<void()> dismiss;    // closes the sheet
  };

  static constexpr auto tick = std::chrono::milliseconds(120);
  static constexpr auto closingWait = std::chrono::seconds(1);
  static constexpr float speechLevel = 0.06f;          // strictly above: the user speaks
  static constexpr std::size_t shortReading = 8000;    // at or below (0.5 s): listened to again
  static constexpr std::size_t shortTake = 4800;       // at or below (0.3 s)
  static constexpr int targetTakes = 3;
  static const std::vector<Carrier>& carrierBank();

  static std::shared_ptr<ContinuousEnrollFlow> make(Environment environment, Inputs inputs);
  ~ContinuousEnrollFlow();
  ContinuousEnrollFlow(const ContinuousEnrollFlow&) = delete;
  ContinuousEnrollFlow& operator=(const ContinuousEnrollFlow&) = delete;

  // Told after any state change (the screen redraws).
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  // --- The screen's lifecycle.
  // The screen is on show: a task enters `capture`.
  void appear();
  // The close button: stops the recorder (its samples dropped) and the player, then dismisses.
  void close();
  // The sheet went, however it closed: ends the listening, the recorder, the player and the waits
  // (a closing wait cut short still reports and dismisses).
  void disappear();

  // A partial transcript of the current listening, as a recognition session would deliver it.
  void heardPartial(std::string text);

  // --- The flow.
  platform::async::Async<void> startStreaming();
  std::vector<float> stopStreaming();
  // Lets go of the listening's session (abandoned on `main`), when there is one.
  void endSession();
  Step step();
  platform::async::Async<void> handle(Step step);
  platform::async::Async<void> prepareCarriers();
  platform::async::Async<void> finalizeReading();
  // How far, in order, the transcript has come through the passage's words.
  static int spokenPromptCount(std::string_view transcript, const std::vector<std::string>& prompt);
  // The description of the `capture` beat: the text before its last closing phrase, trimmed.
  static std::string description(std::string_view transcript);

  // --- The take path (entered by no transition).
  platform::async::Async<void> finalizeTake(bool contrast);
  platform::async::Async<void> acceptTake();
  platform::async::Async<void> acceptContrast();
  void advanceAfterTake();
  platform::async::Async<void> goToSimilarOrDone();
  platform::async::Async<void> playReadback();
  void replayReadback();
  std::vector<float> wordSlice() const;
  static double sentenceCoverage(std::string_view transcript, std::string_view pre, std::string_view suf);
  // Letter runs, lower-cased.
  static std::vector<std::string> words(std::string_view text);

  // --- State the screen reads.
  Beat beat() const { return beat_; }
  double progress() const;
  const std::string& spelling() const { return inputs_.spelling; }
  const std::string& language() const { return inputs_.language; }
  const std::string& liveTranscript() const { return liveTranscript_; }
  std::vector<std::string> promptWords() const;
  int spokenCount() const { return spokenCount_; }
  const std::string& confuser() const { return confuser_; }
  const std::string& detectedIpa() const { return detectedIpa_; }
  float carrierConfidence() const { return carrierConfidence_; }
  const std::string& heardTranscript() const { return heardTranscript_; }
  bool listening() const { return streamTask_.has_value(); }
  const std::string& lexDesc() const { return lexDesc_; }
  const std::vector<std::string>& genSentences() const { return genSentences_; }
  int takeCount() const { return takeCount_; }
  bool spoke() const { return spoke_; }
  int silentTicks() const { return silentTicks_; }
  EnrollmentAudio& recorder() const { return *environment_.recorder; }
  vocabulary::SamplePlayer& player() { return player_; }

  std::vector<Carrier> carrierList() const;
  Carrier carrier() const;
  std::vector<std::string> bankSentences() const;

  // Sets the beat and runs what its change starts (a listening for a spoken beat, the closing wait
  // for `done`).
  void setBeat(Beat beat);

 private:
  ContinuousEnrollFlow(Environment environment, Inputs inputs);
  platform::async::Async<void> listen();
  platform::async::Async<void> closeAfterDone();
  void changed() const;

  Environment environment_;
  Inputs inputs_;
  vocabulary::SamplePlayer player_;
  std::function<void()> changed_;

  Beat beat_ = Beat::loading;
  int carrierIdx_ = 0;
  int takeCount_ = 0;
  bool confuserDone_ = false;
  std::vector<float> lastSamples_;
  double wordStart_ = 0, wordEnd_ = 0;
  float carrierConfidence_ = 1.0f;
  std::string heardTranscript_;
  std::string detectedIpa_;
  std::vector<float> readbackSamples_;
  std::uint32_t readbackRate_ = 24000;
  std::string lexDesc_;
  std::string confuser_;
  std::optional<engine::adapter::StreamingSession> session_;
  std::string liveTranscript_;
  std::optional<platform::async::Task<void>> streamTask_;
  bool spoke_ = false;
  int silentTicks_ = 0;
  std::vector<Carrier> generated_;  // placed ahead of the bank; nothing fills it yet
  std::vector<std::string> genSentences_;
  int spokenCount_ = 0;

  std::optional<platform::async::Task<void>> appearTask_, closingTask_;
  bool reported_ = false;  // onChanged ran
  bool gone_ = false;      // the sheet went: nothing starts listening any more
};

}  // namespace tamsel::app::enrollment
