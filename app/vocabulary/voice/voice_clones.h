#pragma once
// VoiceClones: takes of vocabulary words spoken by the speech model (TamselSpeech) from the voice
// sample, each candidate checked by letting the running dictation engine listen to it, the accepted
// ones kept as the words' current takes. Also the small operations around that work: the spoken form
// of a spelling, the frame budget of a text, the check of a take's audio and its readable problem, the
// switch that turns clones on ("tamsel.tts.enabled" in the app-group suite) and the model download.
//
// Runs on the main actor: file work, `proceed` and `progress` happen there. The model load and each
// generation run on a worker thread of their own (a generation inside the model gate's background
// section, so it never overlaps a dictation); a check's transcription runs on the engine's executor.
// One generation or check is in flight at a time.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/vocabulary/voice/tamsel_speech.h"
#include "app/vocabulary/voice/vocabulary_voice.h"
#include "engine/streaming/model_gate.h"
#include "platform/async/async.h"
#include "platform/defaults/user_defaults.h"
#include "platform/os/clock.h"

namespace tamsel::app::vocabulary {

// The running engine's text of a 16 kHz clip, heard at once as interactive work; none when the
// transcription failed.
using ClipTranscriber = std::function<platform::async::Async<std::optional<std::string>>(std::vector<float> clip)>;

class VoiceClones {
 public:
  static constexpr std::string_view enabledKey = "tamsel.tts.enabled";
  static constexpr std::string_view language = "English";
  static constexpr std::uint64_t attempts = 3;        // seeds 0, 1, 2
  static constexpr std::int64_t marginBefore = 2400;  // 0.15 s before the speech
  static constexpr std::int64_t marginAfter = 4000;   // 0.25 s after it

  struct Environment {
    const VocabularyVoice& store;
    std::shared_ptr<platform::UserDefaults> appGroup;  // null when the suite cannot be opened
    SpeechLoader speech;
    engine::ModelGate& gate;
    // The running engine's transcriber, looked up on the main actor; empty when no engine runs.
    std::function<ClipTranscriber()> engine;
    platform::Clock& clock;     // the elapsed times of the log lines
    std::function<Date()> now;  // when takes are made
  };
  using Proceed = std::function<platform::async::Async<bool>()>;
  using Progress = std::function<void(const std::string& word, std::int64_t index, std::int64_t count)>;

  explicit VoiceClones(Environment environment) : environment_(std::move(environment)) {}

  // The text the speech model says for a spelling: "." is " dot ", "_" and "-" are spaces, a space
  // goes between a lowercase and an uppercase letter (the uppercase one lowercased) and between a
  // letter and a number. McDonald → "Mc donald", iPhone15 → "i phone 15", GPT4 → "GPT 4".
  static std::string speakable(std::string_view spelling);
  // 5 model frames per run of vowels (a, e, i, o, u, y; at least one run) plus 8.
  static std::int64_t frameBudget(std::string_view text);
  // The problem of a checked take, none when what was heard is the word.
  static std::optional<std::string> problem(const WordTake& take, std::string_view spelling);
  // The switch's truth value; false without a suite or when it holds no number.
  static bool modelEnabled(const platform::UserDefaults* defaults);

  // The take with "issues" (the speech analysis of its selection; absent without an analysis) and
  // "heard" (the engine's text of the rendered selection; absent without an engine or when it failed).
  platform::async::Async<WordTake> check(WordTake take, std::vector<float> samples) const;

  // Clones of `words`, each kept unless the word has a current take that `replacing` does not name;
  // `proceed` is awaited before each word (false ends the batch), `progress` told after each. The
  // words stored, in order; empty when clones are off, there is no usable voice sample or no word. A
  // failed sample read, model load, generation or store ends the batch with its error.
  platform::async::Async<std::expected<std::vector<std::string>, VoiceStoreError>> synthesize(
      std::vector<std::string> words, std::set<std::string> replacing, Proceed proceed, Progress progress) const;

  // Loads the default model once (fetching what it needs) and switches clones on.
  platform::async::Async<std::expected<void, VoiceStoreError>> downloadModel() const;

 private:
  Environment environment_;
};

}  // namespace tamsel::app::vocabulary
