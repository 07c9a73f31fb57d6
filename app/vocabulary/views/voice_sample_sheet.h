#pragma once
// VoiceSampleSheet: the sheet in which the user records the voice sample ("seed imprint"): five fixed
// sentences read in one take. It listens to dictation's microphone from the start (a live meter and
// the microphone picker), records a take, trims and normalises it, writes it to "tamsel-take.wav" in
// the private runtime folder, checks it by transcribing it and aligning the heard words with the
// prompt's, colours the prompt as the take plays, and saves it as the voice sample only when every
// sentence was heard well enough (asking first when a sample exists).
//
// A check that finishes after the take it was made for has been replaced (Try again, a new take) is
// dropped: its words would stand for the wrong take. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/vocabulary/views/voice_sheet_environment.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "app/vocabulary/voice/voice_prompt_check.h"

class QLabel;
class QVBoxLayout;

namespace tamsel::app::vocabulary {

class CapsuleLevel;

class VoiceSampleSheet : public QWidget {
 public:
  static constexpr std::int64_t shortestTake = 4000;
  static constexpr double sampleRate = 16000;
  static constexpr auto relistenAfter = std::chrono::milliseconds(600);
  static constexpr int width = 480, padding = 20, spacing = 14, areaHeight = 64;
  inline static const std::string tooShort = "That was too short. Try again.";
  inline static const std::string stalledRecording = "The microphone stopped sending audio, so the take ends here. Try again.";
  inline static const std::string stalledListening = "The microphone stopped sending audio. Try again, or choose another microphone.";

  struct Inputs {
    VoiceSheetEnvironment environment;
    const VocabularyVoice& voice;
    std::function<void(bool saved)> done;
  };
  explicit VoiceSampleSheet(Inputs inputs, QWidget* parent = nullptr);
  ~VoiceSampleSheet() override;  // the disappear steps

  void listen();
  void stop();
  void save();
  void cancel();

  const std::optional<std::vector<float>>& take() const { return take_; }
  const std::optional<std::string>& heard() const { return heard_; }
  const std::vector<TimedHeardWord>& heardWords() const { return heardWords_; }
  const std::optional<std::string>& problem() const { return problem_; }
  bool confirmReplace() const { return confirmReplace_; }
  const std::filesystem::path& takeURL() const { return takeURL_; }
  VoiceSampleRecorder& recorder() const { return *recorder_; }
  const PromptAlignment& alignment() const { return alignment_; }
  int covered() const { return covered_; }
  void setHeardWords(std::vector<TimedHeardWord> words);
  bool acceptable() const;
  // A voice sample exists: its audio and a readable record.
  bool sampleExists() const;
  // The prompt as drawn: per word its text and how it is coloured (rich text).
  QString promptHTML() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void accept();
  void chooseDevice(const std::string& uid);
  void recorderChanged();
  void rebuild();
  QWidget* levelArea(QWidget* parent);
  QString levelLine() const;
  QWidget* heardLine(QWidget* parent);
  QWidget* buttonRow(QWidget* parent);

  Inputs inputs_;
  VoicePrompt prompt_ = voiceSamplePrompt();
  std::shared_ptr<VoiceSampleRecorder> recorder_;
  std::uint64_t recorderListener_ = 0, playerListener_ = 0;
  bool sawStalled_ = false, sawListening_ = false, sawRecording_ = false;
  std::optional<std::vector<float>> take_;
  std::uint64_t takeNumber_ = 0;  // which take a check belongs to
  std::optional<std::string> heard_;
  std::vector<TimedHeardWord> heardWords_;
  PromptAlignment alignment_ = align(promptWords(prompt_), heardWords_);  // of the prompt and heardWords_
  int covered_ = coveredSentences(prompt_, alignment_);                   // sentences it heard
  std::optional<std::string> problem_;
  bool confirmReplace_ = false;
  std::filesystem::path takeURL_;
  std::uint64_t deviceChoice_ = 0;  // the latest choice's wait, the only one that listens again

  QVBoxLayout* body_ = nullptr;
  QPointer<QWidget> content_;
  QLabel* promptLabel_ = nullptr;
  CapsuleLevel* level_ = nullptr;
  QLabel* levelText_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tamsel::app::vocabulary
