#pragma once
// WordEditSheet: the sheet that edits one vocabulary word's audio. It shows the current take in an
// imprint editor (a released handle saves the selection at once), records a new take on dictation's
// capture engine that ends by itself 0.6 s after the speaker falls silent, proposes a selection
// around the detected voice, plays it and shows what the engine hears in it; "Use New" makes it the
// current take, "Speak it" asks the clone job for a take in the user's voice, and the word can
// be removed after a confirmation in the button row.
//
// The new take's temporary file lives in the private runtime folder and is deleted when the sheet
// goes. Closing always finishes the recorder, stops the clip player and calls `done`. Transcriptions
// are neither cancelled nor ordered: the last to finish sets the heard words. Main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/vocabulary/views/voice_sheet_environment.h"
#include "app/vocabulary/vocabulary_model.h"
#include "app/vocabulary/voice/heard_word.h"
#include "app/vocabulary/voice/waveform_envelope.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tamsel::app::vocabulary {

class CapsuleLevel;

class WordEditSheet : public QWidget {
 public:
  static constexpr double endSilence = 0.6;
  static constexpr std::int64_t shortestTake = 4000;  // a recording of at most this many samples is dropped
  static constexpr std::int64_t minGap = 1600;        // and the shortest span of a heard word
  static constexpr double sampleRate = 16000;
  static constexpr double freshOpacity = 0.6;
  static constexpr int width = 560, padding = 24, spacing = 14, placeholderHeight = 96;

  struct Inputs {
    std::string word;
    VocabularyModel& model;
    VoiceSheetEnvironment environment;
    std::function<void()> done;
    std::optional<std::filesystem::path> preview;  // a WAV shown as a new take (the word snapshot)
    bool previewConfirmRemove = false;
  };
  explicit WordEditSheet(Inputs inputs, QWidget* parent = nullptr);
  ~WordEditSheet() override;  // the disappear clean-up

  // The heard words of a clip cut at lo..<hi, placed in the whole take: each starts at its time
  // (truncated, clamped to the cut) and reaches the next word's start, or `end` for the last, but
  // at least minGap samples.
  static std::vector<HeardWord> place(const std::vector<TimedHeardWord>& words, std::int64_t lo, std::int64_t hi,
                                      std::int64_t end);

  // The operations the buttons and keys run.
  void record();
  void stop();
  void useNew();
  void useRivodArizo();
  void removeWord();
  void close();

  bool hasCurrent() const { return current_ != nullptr; }
  const std::optional<WordTake>& currentTake() const { return currentTake_; }
  SampleRange currentSelection() const { return currentSelection_; }
  const std::vector<HeardWord>& currentHeard() const { return currentHeard_; }
  const SampleBuffer& fresh() const { return fresh_; }
  SampleRange freshSelection() const { return freshSelection_; }
  const std::vector<HeardWord>& freshHeard() const { return freshHeard_; }
  const std::optional<std::filesystem::path>& freshURL() const { return freshURL_; }
  const std::optional<std::string>& problem() const { return problem_; }
  bool confirmingRemove() const { return confirmingRemove_; }
  VoiceSampleRecorder& recorder() const { return *recorder_; }
  // The editors on screen (null when not shown).
  class ImprintEditor* currentEditor() const { return currentEditor_; }
  class ImprintEditor* freshEditor() const { return freshEditor_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void load();
  std::expected<void, VoiceStoreError> showTake(std::vector<float> samples);
  void hear(SampleBuffer samples, SampleRange range, std::optional<SampleRange> voice, bool fresh);
  void commitCurrent(SampleRange range);
  void recorderChanged();
  void showRecordingProgress();
  void rebuild();
  QWidget* buttonRow();
  WordVoiceState state() const;
  bool offersRivodArizo() const;

  Inputs inputs_;
  const VocabularyVoice& voice_;
  std::shared_ptr<VoiceSampleRecorder> recorder_;
  std::uint64_t recorderListener_ = 0;
  bool sawSpeechEnded_ = false, sawStalled_ = false, sawRecording_ = false;

  std::optional<std::filesystem::path> currentFile_;
  std::optional<WordTake> currentTake_;
  SampleBuffer current_;  // null: no current take
  SampleRange currentSelection_;
  std::vector<HeardWord> currentHeard_;
  std::optional<SampleRange> currentVoice_;
  SampleBuffer fresh_;
  SampleRange freshSelection_;
  std::vector<HeardWord> freshHeard_;
  std::optional<SampleRange> freshVoice_;
  std::string freshName_;
  std::optional<std::filesystem::path> freshURL_;
  std::optional<std::string> problem_;
  bool confirmingRemove_ = false;
  bool closed_ = false;

  QVBoxLayout* body_ = nullptr;
  QPointer<QWidget> content_;
  class ImprintEditor* currentEditor_ = nullptr;
  class ImprintEditor* freshEditor_ = nullptr;
  CapsuleLevel* level_ = nullptr;
  // While recording: how long it has run, and the line that it waits for speech until it hears some.
  QLabel* recordingTime_ = nullptr;
  QLabel* waitingForSpeech_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::vocabulary
