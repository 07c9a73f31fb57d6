#pragma once
// StreamingCaptioner: the streaming caption engine. Adjoining windows of 16 kHz audio are captioned by
// one continuing recognition session of the streaming service, driven pulse by pulse: each pulse
// appends audio a few seconds beyond its target, lets lane 0 (the spoken language) and at most one
// translation lane (the same audio rows decoded into the target language) decode, commits each lane's
// words up to the timing head's line, cuts the committed source words into segments, pairs them with
// the translated words and yields them. A window starting within 10 ms of the session's last target
// continues it; any other start opens a new one. The timing head is required: its word ends are the
// commit line.
//
// Threads and locks: every captions() call starts a detached thread named "StreamingCaptio" (Linux
// keeps 15 bytes of "StreamingCaptioner") with an 8 MiB stack; runs of one captioner follow each other
// in call order (CaptionRunOrder, the stream lock). All model work of a run (session
// set-up, every pulse, a restart) runs inside the model gate's background slot. `lock` guards the
// session pointer, the window counters, the lag samples and the route counts; it is never held while
// the service or a sink is called. report(), lag() and reset() may be called from any thread.
// The cancelled flag is set by the stream's termination handler and read by the run and by the lanes'
// abandoned checks.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/captions/caption_engine.h"
#include "engine/captions/caption_thread.h"
#include "engine/captions/streaming_captioner_records.h"
#include "engine/captions/translation_records.h"
#include "engine/streaming/inference_service.h"
#include "engine/streaming/model_gate.h"

namespace tamsel::engine {

class StreamingCaptioner final : public ReportingCaptionEngine,
                                 public std::enable_shared_from_this<StreamingCaptioner> {
 public:
  using Sink = std::function<void(const std::string&)>;
  using Configure = std::function<void(StreamingCaptionerConfig&)>;

  // `service`, `gate` and the drafter's owner must outlive the captioner and its runs. Pulse lengths
  // that would not advance are mended (StreamingCaptionerConfig).
  static std::shared_ptr<StreamingCaptioner> make(InferenceService& service, std::vector<RoutedAdapter> adapters,
                                                  StreamingCaptionerConfig config,
                                                  std::shared_ptr<StreamingDrafter> drafter, ModelGate& gate);
  // The player's and the link's captioner: the default settings with the languages and pack given,
  // changed by `configure`; the given drafter, else the service's, when `brannet` stays on.
  static std::expected<std::shared_ptr<StreamingCaptioner>, StreamingCaptionerError> player(
      InferenceService& service, std::optional<CaptionLanguage> sourceLanguage, std::vector<CaptionLanguage> targets,
      std::vector<RoutedAdapter> adapters, std::optional<std::string> pack, std::shared_ptr<StreamingDrafter> drafter,
      const Configure& configure, ModelGate& gate);
  ~StreamingCaptioner() override;

  platform::async::AsyncStream<CaptionedSegment> captions(std::shared_ptr<const PCMSource> source, int64_t from,
                                                          std::optional<int64_t> to) override;
  // min(count, to + the right context).
  int64_t readThrough(int64_t count, int64_t to) override;
  // The current or last window's work; the route counts cover the captioner's life.
  CaptionWindowReport report() override;
  // Every pulse's lag sample so far, in pulse order.
  std::vector<StreamingLagSample> lag() const;
  WindowStats window() const;
  // Removes the open session (with its lanes) from the service and forgets it. From another thread it
  // takes the model gate, or, while this captioner's run is in a model step, leaves the removal to the
  // run right after that step (the service has no lock of its own), and that run then ends.
  void reset();

  const StreamingCaptionerConfig& config() const { return config_; }
  const std::shared_ptr<StreamingDrafter>& drafter() const { return drafter_; }
  InferenceService& service() const { return service_; }
  // The open session's id, none without one.
  std::optional<platform::Uuid> sessionID() const;
  // Sinks, set before a run: the work log (pulses, segments, summaries), the per-lane commit trace
  // and the streaming log ("STREAMING-CAPTIONS: " lines: sessions and translation lanes).
  Sink workLog;
  Sink trace;
  Sink streamingLog;

  struct Passkey {
   private:
    Passkey() = default;
    friend class StreamingCaptioner;
  };
  StreamingCaptioner(Passkey, InferenceService& service, std::vector<RoutedAdapter> adapters,
                     StreamingCaptionerConfig config, std::shared_ptr<StreamingDrafter> drafter, ModelGate& gate);

 private:
  using Failure = std::optional<CaptionError>;
  using Cancelled = std::function<bool()>;
  using Deliver = std::function<void(CaptionedSegment)>;
  struct Fed {
    std::vector<float> samples;
    int64_t feedEnd = 0;
    int64_t target = 0;
    bool final = false;
  };

  // ---- the window (streaming_captioner.cpp) ----
  Failure run(const PCMSource& source, int64_t from, int64_t to, const Cancelled& cancelled, const Deliver& yield);
  Failure session(int64_t start, const PCMSource& source);
  std::expected<std::optional<std::vector<CaptionedSegment>>, CaptionError> pulse(StreamingLive& live, const Fed& fed,
                                                                                  const Cancelled& cancelled);
  std::shared_ptr<StreamingLive> current() const;
  void prepare(const platform::Uuid& session, int64_t lane);
  void log(const std::string& line) const;
  void work(const std::string& line) const;
  // The language lane 0 detected, written as a caption language name; none when it detected none.
  std::optional<std::string> detectedName(const StreamingLive& live) const;

  // ---- cadence (streaming_captioner_lanes.cpp) ----
  std::optional<StreamingDrafter::Step> draft(StreamingLive& live, std::span<const float> samples);
  void budgetGuesses(const StreamingLive& live, const std::vector<int64_t>& pulsing);

  // ---- translation lane (streaming_captioner_lanes.cpp) ----
  Failure openTranslation(StreamingLive& live, const CaptionLanguage& source);
  Failure followLanguage(StreamingLive& live);
  bool docking(const StreamingLive& live) const;
  Failure dockTranslation(StreamingLive& live);

  // ---- commit and segments (streaming_captioner_segments.cpp) ----
  Failure commit(StreamingLive& live, double line, const std::set<int64_t>& lanesRan);
  std::expected<std::vector<TimedWord>, CaptionError> committedWords(const StreamingLive& live, int64_t lane) const;
  std::expected<std::vector<CaptionedSegment>, CaptionError> collect(StreamingLive& live, bool final);
  CaptionedSegment segment(StreamingLive& live, std::span<const TimedWord> words, double from, double to,
                           const std::optional<CaptionLanguage>& language, std::span<const TimedWord> translated);
  std::string traceLine(const StreamingLive& live, int64_t lane, bool ran, double line,
                        const std::vector<LiveWord>& words, std::optional<int64_t> candidate) const;

 public:
  // The display text of a run of timed words.
  static std::string join(std::span<const TimedWord> words);
  // Gives translated cues their lines' words, in order; once the words run out later cues keep theirs.
  static void attach(std::span<const TimedWord> words, std::vector<Cue>& cues);

 private:
  InferenceService& service_;
  const std::vector<RoutedAdapter> adapters_;
  const StreamingCaptionerConfig config_;
  const std::shared_ptr<StreamingDrafter> drafter_;
  ModelGate& gate_;
  CaptionRunOrder runOrder_;  // streamLock: runs in call order
  mutable std::mutex lock_;
  std::shared_ptr<StreamingLive> live_;       // guarded by lock_; its fields belong to the run thread
  std::thread::id modelThread_;               // guarded by lock_: the run thread while it holds the model
  std::vector<platform::Uuid> pendingDrops_;  // guarded by lock_: sessions reset during a model step
  WindowStats window_;
  std::vector<TranslationRouteCount> routeCounts_;
  std::vector<StreamingLagSample> lag_;
};

// Keeps one streaming captioner per settings key: the link service serves its peers' windows from it.
// The lock is held for a whole lookup (creating included), so concurrent lookups share one captioner.
class StreamingCaptionerShelf {
 public:
  // The kept captioner when its key matches; otherwise the old one is reset and a new one kept.
  std::expected<std::shared_ptr<StreamingCaptioner>, StreamingCaptionerError> captioner(
      InferenceService& service, std::optional<CaptionLanguage> sourceLanguage, std::vector<CaptionLanguage> targets,
      std::vector<RoutedAdapter> adapters, std::optional<std::string> pack, std::shared_ptr<StreamingDrafter> drafter,
      const StreamingCaptioner::Configure& configure, const std::string& settingsKey, ModelGate& gate);
  // Resets the kept captioner and forgets it (before the model towers are swapped).
  void release();
  // "<service address> <source or detect> → <targets,> <pack or -> <settings key>".
  static std::string key(const InferenceService& service, const std::optional<CaptionLanguage>& sourceLanguage,
                         const std::vector<CaptionLanguage>& targets, const std::optional<std::string>& pack,
                         const std::string& settingsKey);

 private:
  struct Kept {
    std::string key;
    std::shared_ptr<StreamingCaptioner> captioner;
  };
  std::mutex lock_;
  std::optional<Kept> kept_;
};

}  // namespace tamsel::engine
