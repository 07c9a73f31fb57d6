#pragma once
// RivodArizoJob: the one background job of the process that makes voice clones. A run hands words to
// the clone synthesis a batch at a time; words asked for while a run is under way wait in a queue and
// become the next batch. The synthesis asks the job before each word whether to go on, so a pause
// holds the run at the next word boundary (polling four times a second) and a stop ends it after the
// word in progress; a failed batch ends the run and keeps its error in `problem`. The panel is shown
// when a run starts and hidden when it ends.
//
// Main actor only: the operations, the run and the gate; the fields need no lock. Listeners are told
// after a change of `phase`, `current`, `done`, `total` or `problem` (never for an equal value).
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/listeners.h"
#include "app/vocabulary/voice/voice_clones.h"
#include "platform/async/executor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"

namespace tamsel::app::vocabulary {

class RivodArizoJob {
 public:
  enum class Phase { idle, running, paused, stopping };
  // One batch: the words, the words whose takes are replaced, the gate before each word and the
  // progress after it (VoiceClones::synthesize in the application).
  using Synthesize = std::function<platform::async::Async<std::expected<std::vector<std::string>, VoiceStoreError>>(
      std::vector<std::string> words, std::set<std::string> replacing, VoiceClones::Proceed proceed,
      VoiceClones::Progress progress)>;
  // The floating panel that shows the job (a view of its own).
  struct Panel {
    virtual ~Panel() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
  };
  struct Environment {
    Synthesize synthesize;
    platform::Clock& clock;  // the pause poll
    platform::async::Executor main;
    std::function<void(const std::string&)> log;  // "VOCAB-VOICE: …" lines for the "APP" text log
  };
  static constexpr auto pausePoll = std::chrono::milliseconds(250);

  explicit RivodArizoJob(Environment environment) : environment_(std::move(environment)) {}
  // The panel outlives the job or is taken away first (null).
  void setPanel(Panel* panel) { panel_ = panel; }

  // Clones of `words`; those of `replacing` replace the words' takes. While idle a run starts; while a
  // run is under way the words not yet queued wait for the next batch. No words: nothing at all.
  void start(const std::vector<std::string>& words, const std::set<std::string>& replacing);
  void pause();   // running → paused
  void resume();  // paused → running
  void stop();    // running or paused → stopping

  Phase phase() const { return phase_; }
  const std::optional<std::string>& current() const { return current_; }  // the word made last
  std::int64_t done() const { return done_; }    // words handled in the run, across its batches
  std::int64_t total() const { return total_; }  // words handed to the synthesis in the run
  const std::optional<std::string>& problem() const { return problem_; }
  const std::vector<std::string>& queued() const { return queued_; }
  const std::set<std::string>& replacing() const { return replacing_; }
  bool running() const { return task_.has_value(); }

  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t token) { listeners_.remove(token); }

 private:
  platform::async::Async<void> run(std::vector<std::string> batch);
  platform::async::Async<bool> proceed();
  void report(const std::string& word, std::int64_t index);
  template <class T>
  void set(T& field, T value);
  void notify();

  Environment environment_;
  Panel* panel_ = nullptr;
  Phase phase_ = Phase::idle;
  std::optional<std::string> current_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  std::optional<std::string> problem_;
  std::optional<platform::async::Task<void>> task_;
  std::vector<std::string> queued_;
  std::set<std::string> replacing_;
  std::int64_t base_ = 0;  // words of the run's finished batches
  platform::Listeners<> listeners_;
};

}  // namespace tamsel::app::vocabulary
