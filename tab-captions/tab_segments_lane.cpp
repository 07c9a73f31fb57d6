// The segments lane of a caption host: one task per run lets the host's captioner read the run's audio
// as it arrives and sends each captioned segment's cues on the video's timeline.
#include <future>

#include "tab-captions/tab_caption_host.h"
#include "tab-captions/tab_host_support.h"

namespace tamsel::tab_captions {

void TabCaptionHost::startSegments(const std::shared_ptr<Run>& run, std::shared_ptr<engine::CaptionEngine> captioner,
                                   std::optional<platform::async::Task<void>> after) {
  std::weak_ptr<TabCaptionHost> weak = weak_from_this();
  run->consumer = platform::async::detached(
      [weak, run, captioner = std::move(captioner), after = std::move(after)]() -> platform::async::Async<void> {
        if (after) {
          try {
            co_await after->value();  // runs of one host are captioned one after another
          } catch (...) {             // its failure or cancellation was its own
          }
        }
        auto stream = captioner->captions(run->pcm, 0, run->pcm->count());
        for (;;) {
          std::optional<engine::CaptionedSegment> segment;
          std::optional<std::string> failure;
          try {
            segment = co_await stream.next();
          } catch (const engine::CaptionError& error) {
            failure = error.description();
          }
          auto host = weak.lock();
          if (!host) co_return;
          if (failure) host->log_.error(printed("segments run %lld: %s", static_cast<long long>(run->id), failure->c_str()));
          if (!segment) co_return;
          host->publish(*segment, run);
        }
      });
}

std::optional<TabCaptionHost::Mapped> TabCaptionHost::media(const LivePCM& pcm, double runSeconds) const {
  auto wall = pcm.wall(static_cast<std::int64_t>(runSeconds * tabSampleRate));
  if (!wall) return std::nullopt;
  auto position = clock_.media(*wall);
  if (!position) return std::nullopt;
  return Mapped{position->time, *wall};
}

void TabCaptionHost::publish(const engine::CaptionedSegment& segment, const std::shared_ptr<Run>& run) {
  const engine::SegmentTranscript& source = segment.source;
  queue_.async([self = shared_from_this(), language = source.language, run] {
    if (!self->closed_) self->castVote(language, *run);
  });
  log_.info(printed("run %lld segment %lld [%.2f–%.2f] %s: %s", static_cast<long long>(run->id),
                      static_cast<long long>(source.index), source.start(), source.end(), source.header.c_str(),
                      source.text.c_str()));
  auto start = media(*run->pcm, source.start());
  auto end = media(*run->pcm, source.end());
  if (!start || !end) return;

  std::vector<WireCue> cues;
  auto place = [&](const engine::Cue& cue, std::optional<std::vector<std::string>> original) {
    auto from = media(*run->pcm, cue.start);
    auto to = media(*run->pcm, cue.end);
    if (!from || !to) return;
    cues.push_back(WireCue{from->media, std::max(to->media, from->media + 0.5), cue.lines, std::move(original)});
  };
  if (!segment.translations.empty() && !segment.translations.front().cues.empty()) {
    for (const engine::Cue& cue : segment.translations.front().cues) {
      std::optional<std::vector<std::string>> original;
      for (const engine::Cue& sourceCue : segment.sourceCues) {
        if (sourceCue.start <= cue.start && cue.start < sourceCue.end) {
          original = sourceCue.lines;
          break;
        }
      }
      place(cue, std::move(original));
    }
  } else {
    for (const engine::Cue& cue : segment.sourceCues) place(cue, std::nullopt);
  }

  std::promise<std::int64_t> next;
  queue_.async([this, &next] { next.set_value(++cueRev_); });
  const std::int64_t rev = next.get_future().get();
  const double sent = now();
  if (trace_) {
    trace_->record(trace::Segment{run->id, rev, start->media, end->media, start->wall, end->wall, source.header,
                                  source.text, cues, sent});
  }
  if (cues.empty()) return;
  CueBatch batch;
  batch.run = run->id;
  batch.rev = rev;
  batch.videoId = run->videoId;
  batch.ad = run->ad;
  if (source.language) batch.language = source.language->name;
  batch.cues = std::move(cues);
  batch.start = start->media;
  batch.end = end->media;
  batch.audioWall = end->wall;
  batch.sentWall = sent;
  send_(std::move(batch));
}

}  // namespace tamsel::tab_captions
