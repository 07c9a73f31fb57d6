#include "engine/captions/media_captioner.h"

#include <chrono>
#include <cmath>
#include <string>

#include "engine/captions/aligner_word_timer.h"
#include "engine/captions/caption_thread.h"
#include "engine/captions/cue_builder.h"
#include "engine/captions/qwen_prefix_translator.h"
#include "engine/captions/speech_segmenter.h"
#include "engine/captions/streaming_captioner_records.h"
#include "engine/timing/elapsed_seconds.h"

namespace tamsel::engine {

namespace {

using Steady = std::chrono::steady_clock;

// "<translator> → <target>"
std::string translationKey(const Translator& translator, const CaptionLanguage& target) {
  return translator.name() + " \u2192 " + target.name;
}

}  // namespace

MediaCaptioner::MediaCaptioner(Passkey, std::shared_ptr<OfflineASR> asr, std::shared_ptr<WordTimer> timer,
                               std::shared_ptr<Translator> translator, MediaCaptionerConfig config, ModelGate& gate,
                               mx::Device device)
    : asr_(std::move(asr)),
      timer_(std::move(timer)),
      translator_(std::move(translator)),
      config_(std::move(config)),
      gate_(gate),
      device_(device) {}

std::shared_ptr<MediaCaptioner> MediaCaptioner::make(std::shared_ptr<OfflineASR> asr, std::shared_ptr<WordTimer> timer,
                                                     std::shared_ptr<Translator> translator,
                                                     MediaCaptionerConfig config, ModelGate& gate, mx::Device device) {
  return std::make_shared<MediaCaptioner>(Passkey{}, std::move(asr), std::move(timer), std::move(translator),
                                          std::move(config), gate, device);
}

std::shared_ptr<MediaCaptioner> MediaCaptioner::make(std::shared_ptr<OfflineASR> asr,
                                                     std::shared_ptr<const ForcedAligner> aligner,
                                                     std::shared_ptr<Translator> translator,
                                                     MediaCaptionerConfig config, ModelGate& gate, mx::Device device) {
  std::shared_ptr<WordTimer> timer;
  if (aligner) timer = std::make_shared<AlignerWordTimer>(std::move(aligner));
  return make(std::move(asr), std::move(timer), std::move(translator), std::move(config), gate, device);
}

std::shared_ptr<MediaCaptioner> MediaCaptioner::player(std::shared_ptr<OfflineASR> asr,
                                                       std::optional<CaptionLanguage> sourceLanguage,
                                                       std::vector<CaptionLanguage> targets,
                                                       std::vector<RoutedAdapter> adapters,
                                                       std::optional<std::string> pack, ModelGate& gate) {
  MediaCaptionerConfig config;
  config.sourceLanguage = std::move(sourceLanguage);
  config.targets = std::move(targets);
  config.pack = std::move(pack);
  std::shared_ptr<Translator> translator;
  if (!config.targets.empty())
    translator = std::make_shared<QwenPrefixTranslator>(
        asr, std::map<std::string, std::shared_ptr<const DecoderAdapter>>{}, std::move(adapters));
  return make(std::move(asr), std::shared_ptr<WordTimer>{}, std::move(translator), std::move(config), gate);
}

int64_t MediaCaptioner::readThrough(int64_t count, int64_t to) {
  return std::min(count, to + samplesOf(config_.segmenter.maxSegment));
}

CaptionerStats MediaCaptioner::stats() const {
  std::lock_guard lock(statsLock_);
  return stats_;
}

std::string MediaCaptioner::wordTiming() const {
  if (asr_->timingHead) return "timing head";
  if (timer_) return "aligner";
  return config_.align ? "spread (no timer)" : "spread";
}

CaptionWindowReport MediaCaptioner::report() {
  const CaptionerStats s = stats();
  CaptionWindowReport report{s.gateWaitSeconds, s.asr.encoderSeconds, s.asr.prefillSeconds, s.asr.decodeSeconds,
                             s.asr.batches,     s.segments,           s.speechSeconds,      s.timingSeconds,
                             s.wallSeconds,     wordTiming()};
  if (translator_) report.translation = translator_->routes();
  report.pack = config_.pack;
  return report;
}

platform::async::AsyncStream<CaptionedSegment> MediaCaptioner::captions(std::shared_ptr<const PCMSource> source,
                                                                        int64_t from, std::optional<int64_t> to) {
  return startCaptionRun(
      "MediaCaptioner", runOrder_,
      [self = shared_from_this(), source = std::move(source), from, to](
          const std::function<bool()>& cancelled, const Deliver& deliver) -> std::optional<CaptionError> {
        auto done = self->run(*source, from, to.value_or(source->count()), cancelled, deliver);
        if (done) return std::nullopt;
        return done.error();
      });
}

std::expected<void, CaptionError> MediaCaptioner::run(const PCMSource& source, int64_t from, int64_t to,
                                                      const std::function<bool()>& cancelled, const Deliver& deliver) {
  const auto started = Steady::now();
  struct Account {  // the end step, on every way out
    MediaCaptioner& self;
    Steady::time_point started;
    double media;
    ~Account() {
      std::lock_guard lock(self.statsLock_);
      self.stats_.wallSeconds += secondsSince(started);
      self.stats_.mediaSeconds += media;
    }
  } account{*this, started, static_cast<double>(to - from) / kCaptionSampleRate};

  auto segmenter = SpeechSegmenter::make(from, config_.segmenter);
  if (!segmenter) return std::unexpected(CaptionError{"the voice-activity scorer cannot be created"});
  Context context;
  const int64_t read = std::max<int64_t>(samplesOf(config_.readSeconds), 256);
  const int64_t tailRead = std::min<int64_t>(read, 16000);
  const int64_t limit = std::min(to + samplesOf(config_.segmenter.maxSegment), source.count());
  if (cancelled()) return {};

  int64_t cursor = from, firstIndex = 0;
  bool firstBatch = true, readingDone = false;
  std::vector<SpeechSegment> pending;
  while (true) {
    if (!readingDone) {
      const int64_t size = cursor < to ? read : tailRead;
      const auto reading = Steady::now();
      // At or past the limit there is nothing to read (and no reversed range to ask a source for).
      auto samples = cursor < limit ? source.samples(cursor, std::min(limit, cursor + size))
                                    : std::expected<std::vector<float>, CaptionError>(std::vector<float>{});
      const double readTime = secondsSince(reading);
      if (!samples) return std::unexpected(samples.error());
      const auto scoring = Steady::now();
      auto found = segmenter->feed(*samples);
      cursor += std::ssize(*samples);
      if (samples->empty() || cursor >= limit) {
        auto rest = segmenter->finish();
        found.insert(found.end(), rest.begin(), rest.end());
        readingDone = true;
      }
      const double scoreTime = secondsSince(scoring);
      {
        std::lock_guard lock(statsLock_);
        stats_.readSeconds += readTime;
        stats_.vadSeconds += scoreTime;
      }
      const auto late = std::find_if(found.begin(), found.end(), [&](const SpeechSegment& s) { return s.start >= to; });
      if (late != found.end()) {
        found.erase(late, found.end());
        readingDone = true;
      } else if (cursor >= to) {
        const auto open = segmenter->openSpeechStart();
        if (!open || *open >= to) readingDone = true;
      }
      pending.insert(pending.end(), found.begin(), found.end());
    }
    while (!cancelled() && !pending.empty()) {
      const size_t size = firstBatch ? 1 : static_cast<size_t>(std::max<int64_t>(config_.batchSize, 1));
      if (pending.size() < size && !readingDone) break;
      const size_t take = std::min(size, pending.size());
      const std::vector<SpeechSegment> batch(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
      double waited = 0;
      auto captioned = gate_.background(waited, [&] { return process(batch, firstIndex, source, context); });
      if (!captioned) return std::unexpected(captioned.error());
      {
        std::lock_guard lock(statsLock_);
        stats_.gateWaitSeconds += waited;
      }
      for (CaptionedSegment& segment : *captioned) deliver(std::move(segment));
      firstIndex += static_cast<int64_t>(take);
      firstBatch = false;
    }
    if ((readingDone && pending.empty()) || cancelled()) return {};
  }
}

std::expected<std::vector<CaptionedSegment>, CaptionError> MediaCaptioner::process(
    const std::vector<SpeechSegment>& segments, int64_t firstIndex, const PCMSource& source, Context& context) {
  const auto reading = Steady::now();
  std::vector<std::vector<float>> samples;
  for (const SpeechSegment& segment : segments) {
    auto got = source.samples(segment.start, segment.end);
    if (!got) return std::unexpected(got.error());
    samples.push_back(std::move(*got));
  }
  const double readTime = secondsSince(reading);
  ASRWork work;
  std::vector<std::shared_ptr<const EncodedAudio>> audio;
  std::vector<ASRDecodeRequest> requests;
  for (const auto& clip : samples) {
    audio.push_back(asr_->encode(clip, work));
    requests.push_back({audio.back(), config_.sourceLanguage, std::nullopt});
  }
  auto results = asr_->decode(requests, std::vector<std::shared_ptr<const DecoderAdapter>>(requests.size()), work);
  if (!results) return std::unexpected(CaptionError{results.error().description()});
  {
    std::lock_guard lock(statsLock_);
    stats_.readSeconds += readTime;
    stats_.asr += work;
    stats_.segments += std::ssize(segments);
    for (const SpeechSegment& segment : segments) stats_.speechSeconds += segment.seconds();
  }
  std::vector<CaptionedSegment> batch;
  for (size_t k = 0; k < segments.size(); ++k) {
    const ASRDecodeResult& r = (*results)[k];
    const SpeechSegment& segment = segments[k];
    SegmentTranscript transcript{
        firstIndex + static_cast<int64_t>(k), segment, r.language, r.header, r.text, r.stop, {}};
    auto cues = sourceCues(r, samples[k], transcript.start(), transcript.end(), transcript.words);
    batch.push_back({std::move(transcript), std::move(cues), {}});
  }
  if (auto translated = translate(batch, samples, audio, context); !translated)
    return std::unexpected(translated.error());
  return batch;
}

std::vector<Cue> MediaCaptioner::sourceCues(const ASRDecodeResult& r, const std::vector<float>& samples, double s,
                                            double e, std::vector<TimedWord>& words) {
  bool keepWords = false;
  if (ForcedAligner::words(r.text).empty()) {
    words.clear();
  } else if (r.wordSpans && !r.wordSpans->empty() && config_.align) {
    words = CueBuilder::words(r.text, *r.wordSpans, s, e);
    keepWords = true;
  } else if (timer_ && config_.align) {
    const auto timing = Steady::now();
    words = timer_->words(r.text, samples, s);
    const double time = secondsSince(timing);
    std::lock_guard lock(statsLock_);
    stats_.timingSeconds += time;
    keepWords = dynamic_cast<const SpreadTimer*>(timer_.get()) == nullptr;
  } else {
    words = CueBuilder::spreadWords(r.text, s, e);
  }
  const auto building = Steady::now();
  auto cues = CueBuilder::cues(words, CueRules::forLanguage(r.language), e + 0.5, keepWords);
  const double time = secondsSince(building);
  std::lock_guard lock(statsLock_);
  stats_.cueSeconds += time;
  return cues;
}

std::expected<void, CaptionError> MediaCaptioner::translate(
    std::vector<CaptionedSegment>& batch, const std::vector<std::vector<float>>& samples,
    const std::vector<std::shared_ptr<const EncodedAudio>>& audio, Context& context) {
  for (const CaptionLanguage& target : config_.targets) {
    std::vector<TranslationUnit> units;
    std::vector<std::optional<size_t>> unitOf(batch.size());
    for (size_t k = 0; k < batch.size(); ++k) {
      const auto& language = batch[k].source.language;
      if (batch[k].sourceCues.empty() || (language && language->name == target.name)) continue;
      unitOf[k] = units.size();
      units.push_back({batch[k].source, batch[k].sourceCues, samples[k], audio[k]});
    }
    auto& pairs = context[target.name];
    std::vector<TranslationOutput> outputs;
    if (translator_ && !units.empty()) {
      TranslationWork work;
      auto translated = translator_->translate(units, target, pairs, work);
      if (!translated) return std::unexpected(translated.error());
      {
        std::lock_guard lock(statsLock_);
        TranslationWork& sum = stats_.translation[translationKey(*translator_, target)];
        sum.seconds += work.seconds;
        sum.asr += work.asr;
        sum.segments += work.segments;
      }
      outputs = std::move(*translated);
      // Cues are timed one text per source cue: a translator that answers otherwise fails the batch.
      for (size_t k = 0; k < batch.size(); ++k)
        if (unitOf[k] && *unitOf[k] < outputs.size() &&
            outputs[*unitOf[k]].cueTexts.size() != batch[k].sourceCues.size())
          return std::unexpected(CaptionError{"translator " + translator_->name() + " gave " +
                                              std::to_string(outputs[*unitOf[k]].cueTexts.size()) + " cue texts for " +
                                              std::to_string(batch[k].sourceCues.size()) + " cues"});
    }
    const CueRules rules = CueRules::forLanguage(target);
    for (size_t k = 0; k < batch.size(); ++k) {
      CaptionedSegment& segment = batch[k];
      CaptionTrack track{target, {}, std::nullopt, std::nullopt};
      if (unitOf[k] && *unitOf[k] < outputs.size()) {
        const TranslationOutput& output = outputs[*unitOf[k]];
        track.cues = CueBuilder::cues(output.cueTexts, segment.sourceCues, rules);
        if (output.wordSpans && !output.wordSpans->empty() && config_.align)
          CueBuilder::attachWords(track.cues, *output.wordSpans, segment.source.start(), segment.source.end());
        track.segmentText = output.segmentText;
        track.route = output.route;
        pairs.push_back({segment.source.text, output.segmentText});
      } else if (segment.source.language && segment.source.language->name == target.name) {
        track.cues = segment.sourceCues;
        pairs.push_back({segment.source.text, segment.source.text});
      }
      const auto keep = static_cast<size_t>(std::max<int64_t>(config_.contextSegments, 0));
      if (pairs.size() > keep) pairs.erase(pairs.begin(), pairs.end() - static_cast<std::ptrdiff_t>(keep));
      segment.translations.push_back(std::move(track));
    }
  }
  return {};
}

}  // namespace tamsel::engine
