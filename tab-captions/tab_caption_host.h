#pragma once
// TabCaptionHost: serves one authenticated extension connection. It keeps the tab's media clock,
// cuts the tab's audio into runs (one per continuous stretch of playback: a seek, another video or an
// ad boundary starts the next, as does a change of the effective settings) and feeds three lanes:
//   live and translation (tab_live_lanes.cpp): each run's audio into a live recognition session and a
//     live translator on the models' inference queue, sent as LiveText revisions;
//   segments (tab_segments_lane.cpp): the run's audio through a segment captioner, each segment's
//     cues moved onto the video's timeline and sent as a CueBatch.
// Everything goes out through the one send function (callable from any thread, never blocking).
//
// Execution contexts and what each owns:
//   host queue "org.tamsel.player.tab-host" (one per host): messages, audio intake, runs, settings,
//     the vote, cueRev; the `H` fields below.
//   the models' inference queue (shared by all hosts of a server): the live and translation lanes;
//     the `I` fields. Every model call passes the model gate.
//   one segments task per run, holding the host weakly; it reads the run's LivePCM and the media
//     clock (each under its own lock) and takes cueRev by a synchronous hop onto the host queue.
// Hand-over between the host queue and the inference queue goes only through `pending` (under
// pendingMutex_) and closures queued on the inference queue. Once stop() was called, drains on the
// inference queue do nothing (`drainsClosed_`), so no session or lane opens for a stopped host.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.h"
#include "tab-captions/language_vote.h"
#include "tab-captions/live_pcm.h"
#include "tab-captions/media_clock.h"
#include "tab-captions/tab_log.h"
#include "tab-captions/tab_models.h"
#include "tab-captions/tab_trace.h"

namespace tamsel::tab_captions {

class TabCaptionHost : public std::enable_shared_from_this<TabCaptionHost> {
 public:
  struct Options {
    TabConfig initial;
    std::string hostName = "Tamsel";
    // When set, receives the extension's configure requests instead of the host applying them.
    std::function<void(TabConfig)> request;
    double sessionCycleSeconds = 120.0;
    // The host's own wall clock (ms since 1970); the system's when empty.
    std::function<double()> now;
    TabLog::Sink log;  // the "tab-host" category of the system log when empty
  };
  using Send = std::function<void(TabHostMessage)>;

  // One continuous stretch of playback; shared by the host queue and the run's segments task.
  struct Run {
    std::int64_t id = 0;
    double startWall = 0;
    std::optional<std::string> videoId;
    bool ad = false;
    std::shared_ptr<LivePCM> pcm = std::make_shared<LivePCM>();
    std::int64_t samples = 0;
    std::optional<platform::async::Task<void>> consumer;
  };

  // The initial settings are applied (filtered) before this returns.
  static std::shared_ptr<TabCaptionHost> make(std::shared_ptr<const TabModels> models, Options options,
                                              std::shared_ptr<TabTrace> trace, Send send);
  ~TabCaptionHost();

  // Queues the host's `ready`.
  void start();
  void receive(TabClientMessage message);
  // Stamps the frame received now and queues its intake.
  void receive(PCMFrame frame);
  // Queues the settings in force (ignored once closed); sends `ready` and, when the effective
  // settings changed during a run, starts the next run.
  void settings(TabConfig config);
  // Closes the host: its run's audio ends, its segments task is cancelled, its trace flushed, and on
  // the inference queue its live session and translation lane are closed.
  void stop();

  // Waits until everything queued so far on the host queue, then on the inference queue, has run (for
  // tests and orderly shutdown).
  void settle() const;
  // After stop() and settle(): waits until the last run's segments task (and so every earlier one,
  // each waits for the one before) has ended.
  void joinSegments();

  // The language-tag filter of detected-language transcripts: removes "language None" and
  // "language Xxxx" tags with the white space before them.
  static std::string withoutLanguageTags(const std::string& text);

 private:
  TabCaptionHost(std::shared_ptr<const TabModels> models, Options options, std::shared_ptr<TabTrace> trace, Send send);
  double now() const;

  // Host queue.
  bool apply(const TabConfig& config);
  void sendReady();
  void settingsOnQueue(const TabConfig& config);
  void handle(const TabClientMessage& message);
  void intake(PCMFrame frame, double received);
  void startRun(double wall, MediaReason reason, const std::optional<MediaSample>& sample);
  void enqueueLive(std::int64_t run, PCMFrame frame);
  void castVote(const std::optional<engine::CaptionLanguage>& language, const Run& run);

  // Inference queue.
  void drainLive();
  bool appendLive(std::int64_t run, const std::vector<float>& samples, double audioWall);
  void appendTranslation(std::int64_t run, bool newRun, bool cycle, const std::vector<float>& samples,
                         double audioWall);
  void closeLiveSession();
  void closeTranslation();

  // Segments task.
  void startSegments(const std::shared_ptr<Run>& run, std::shared_ptr<engine::CaptionEngine> captioner,
                     std::optional<platform::async::Task<void>> after);
  void publish(const engine::CaptionedSegment& segment, const std::shared_ptr<Run>& run);
  struct Mapped {
    double media;
    double wall;
  };
  std::optional<Mapped> media(const LivePCM& pcm, double runSeconds) const;

  // Fixed at creation.
  std::shared_ptr<const TabModels> models_;
  Options options_;
  std::shared_ptr<TabTrace> trace_;
  Send send_;
  TabLog log_;
  platform::SerialQueue queue_{"org.tamsel.player.tab-host"};

  // H: host queue.
  TabConfig config_;
  std::optional<engine::CaptionLanguage> language_;
  std::shared_ptr<engine::CaptionEngine> captioner_;
  MediaClock clock_;  // its own lock: the segments task reads it
  std::shared_ptr<Run> run_;
  std::int64_t runs_ = 0;
  std::optional<MediaSample> lastMedia_;
  bool closed_ = false;
  LanguageVote vote_ = LanguageVote::forHost();
  std::optional<std::string> voteVideo_;
  std::int64_t cueRev_ = 0;
  std::optional<platform::async::Task<void>> lastConsumer_;  // the newest run's segments task

  std::mutex pendingMutex_;
  std::vector<std::pair<std::int64_t, PCMFrame>> pending_;  // under pendingMutex_
  bool drainScheduled_ = false;                             // under pendingMutex_
  std::atomic<bool> drainsClosed_ = false;

  // I: inference queue.
  std::int64_t liveRun_ = 0;
  std::shared_ptr<TabLiveSession> liveSession_;
  std::int64_t liveSessionIndex_ = 0;
  std::int64_t liveSessionSamples_ = 0;
  std::int64_t liveRev_ = 0;
  std::string liveLastTranscript_;
  std::optional<engine::CaptionLanguage> liveLanguage_;
  std::vector<TabLane> liveLanes_;
  std::optional<engine::CaptionLanguage> liveTarget_;
  std::shared_ptr<TabTranslationLane> translation_;
  std::string translationKey_;
  std::int64_t translationRev_ = 0;
  std::string translationLastText_;
  std::int64_t translationSession_ = 0;
  std::int64_t translationSamples_ = 0;
};

}  // namespace tamsel::tab_captions
