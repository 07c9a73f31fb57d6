#pragma once
// MediaCaptioner: the segment-wise caption engine. A run cuts its window of the source into speech
// segments, recognises them in batches (one segment first, then `batchSize` at a time) with the
// offline recogniser while holding the model gate's background slot, times the words, builds cues,
// translates into the configured targets and delivers one CaptionedSegment per segment as its batch
// is done. Runs of one captioner follow each other; its counters add up over all runs.
//
// Threads and locks: every captions() call draws a ticket and starts a thread of its own
// ("MediaCaptioner", 8 MiB stack) that first waits for its turn (CaptionRunOrder, the stream lock, held for the whole
// run: runs start in the order of their calls, each after the one before has ended), then
// reads the source, segments and, per batch, takes the gate. statsLock guards the counters only and
// is never held while anything else is taken; stats() and report() may be read from any thread.
// The cancellation flag is set by the stream's termination handler on whatever thread ends the
// reader, and read by the run before every batch and after every read step.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/captions/caption_engine.h"
#include "engine/captions/caption_thread.h"
#include "engine/captions/translation_records.h"
#include "engine/captions/word_timer.h"
#include "engine/offline/forced_aligner.h"
#include "engine/offline/offline_asr.h"
#include "engine/streaming/model_gate.h"
#include "mx/mx.h"

namespace tamsel::engine {

class MediaCaptioner final : public ReportingCaptionEngine, public std::enable_shared_from_this<MediaCaptioner> {
 public:
  static std::shared_ptr<MediaCaptioner> make(std::shared_ptr<OfflineASR> asr, std::shared_ptr<WordTimer> timer,
                                              std::shared_ptr<Translator> translator, MediaCaptionerConfig config,
                                              ModelGate& gate, mx::Device device = {});
  // The aligner (may be null) serves as the word timer.
  static std::shared_ptr<MediaCaptioner> make(std::shared_ptr<OfflineASR> asr,
                                              std::shared_ptr<const ForcedAligner> aligner,
                                              std::shared_ptr<Translator> translator, MediaCaptionerConfig config,
                                              ModelGate& gate, mx::Device device = {});
  // The captioner of playback and link captions: the default settings with the languages and pack
  // given, a prefix translator over the routed adapters when there are targets, no word timer.
  static std::shared_ptr<MediaCaptioner> player(std::shared_ptr<OfflineASR> asr,
                                                std::optional<CaptionLanguage> sourceLanguage,
                                                std::vector<CaptionLanguage> targets,
                                                std::vector<RoutedAdapter> adapters, std::optional<std::string> pack,
                                                ModelGate& gate);

  platform::async::AsyncStream<CaptionedSegment> captions(std::shared_ptr<const PCMSource> source, int64_t from,
                                                          std::optional<int64_t> to) override;
  // min(count, to + the longest segment): a segment may start just before the window's end.
  int64_t readThrough(int64_t count, int64_t to) override;
  CaptionWindowReport report() override;

  CaptionerStats stats() const;
  // "timing head", "aligner", "spread (no timer)" or "spread".
  std::string wordTiming() const;

  const std::shared_ptr<WordTimer>& timer() const { return timer_; }
  const std::shared_ptr<Translator>& translator() const { return translator_; }
  const MediaCaptionerConfig& config() const { return config_; }
  mx::Device device() const { return device_; }

  struct Passkey {
   private:
    Passkey() = default;
    friend class MediaCaptioner;
  };
  MediaCaptioner(Passkey, std::shared_ptr<OfflineASR> asr, std::shared_ptr<WordTimer> timer,
                 std::shared_ptr<Translator> translator, MediaCaptionerConfig config, ModelGate& gate,
                 mx::Device device);

 private:
  using Context = std::map<std::string, std::vector<TranslationContext>>;  // by target name
  using Deliver = std::function<void(CaptionedSegment)>;
  std::expected<void, CaptionError> run(const PCMSource& source, int64_t from, int64_t to,
                                        const std::function<bool()>& cancelled, const Deliver& deliver);
  std::expected<std::vector<CaptionedSegment>, CaptionError> process(const std::vector<SpeechSegment>& segments,
                                                                     int64_t firstIndex, const PCMSource& source,
                                                                     Context& context);
  // The source cues and timed words of one recognised segment.
  std::vector<Cue> sourceCues(const ASRDecodeResult& result, const std::vector<float>& samples, double start,
                              double end, std::vector<TimedWord>& words);
  // Adds every target's track to the batch's segments, extending the run's context.
  std::expected<void, CaptionError> translate(std::vector<CaptionedSegment>& batch,
                                              const std::vector<std::vector<float>>& samples,
                                              const std::vector<std::shared_ptr<const EncodedAudio>>& audio,
                                              Context& context);

  const std::shared_ptr<OfflineASR> asr_;
  const std::shared_ptr<WordTimer> timer_;
  const std::shared_ptr<Translator> translator_;
  const MediaCaptionerConfig config_;
  ModelGate& gate_;
  const mx::Device device_;
  mutable std::mutex statsLock_;
  CaptionerStats stats_;  // guarded by statsLock_
  CaptionRunOrder runOrder_;  // streamLock: runs in call order
};

}  // namespace tamsel::engine
