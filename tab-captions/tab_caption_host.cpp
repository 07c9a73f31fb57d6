#include "tab-captions/tab_caption_host.h"

#include <algorithm>
#include <chrono>
#include <future>

#include "tab-captions/tab_host_support.h"

namespace tamsel::tab_captions {

std::shared_ptr<TabCaptionHost> TabCaptionHost::make(std::shared_ptr<const TabModels> models, Options options,
                                                     std::shared_ptr<TabTrace> trace, Send send) {
  std::shared_ptr<TabCaptionHost> host(
      new TabCaptionHost(std::move(models), std::move(options), std::move(trace), std::move(send)));
  host->apply(host->options_.initial);
  return host;
}

TabCaptionHost::TabCaptionHost(std::shared_ptr<const TabModels> models, Options options,
                               std::shared_ptr<TabTrace> trace, Send send)
    : models_(std::move(models)),
      options_(std::move(options)),
      trace_(std::move(trace)),
      send_(std::move(send)),
      log_("tab-host", options_.log) {}

TabCaptionHost::~TabCaptionHost() {
  if (run_) run_->pcm->close();  // a segments task still reading ends with the audio it has
}

double TabCaptionHost::now() const {
  if (options_.now) return options_.now();
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void TabCaptionHost::start() {
  queue_.async([self = shared_from_this()] { self->sendReady(); });
}

void TabCaptionHost::receive(TabClientMessage message) {
  queue_.async([self = shared_from_this(), message = std::move(message)] {
    if (!self->closed_) self->handle(message);
  });
}

void TabCaptionHost::receive(PCMFrame frame) {
  double received = now();
  queue_.async([self = shared_from_this(), frame = std::move(frame), received]() mutable {
    self->intake(std::move(frame), received);
  });
}

void TabCaptionHost::settings(TabConfig config) {
  queue_.async([self = shared_from_this(), config = std::move(config)] {
    if (!self->closed_) self->settingsOnQueue(config);
  });
}

void TabCaptionHost::stop() {
  drainsClosed_ = true;
  queue_.async([self = shared_from_this()] {
    self->closed_ = true;
    if (self->run_) {
      self->run_->pcm->close();
      if (self->run_->consumer) self->run_->consumer->cancel();
      self->run_.reset();
    }
    if (self->trace_) self->trace_->flush();
  });
  if (models_->live() || models_->translation()) {
    models_->inferenceQueue().async([self = shared_from_this()] {
      self->closeLiveSession();
      self->closeTranslation();
    });
  }
}

void TabCaptionHost::joinSegments() {
  std::promise<std::optional<platform::async::Task<void>>> last;
  queue_.async([this, &last] { last.set_value(lastConsumer_); });
  auto task = last.get_future().get();
  if (!task) return;
  try {
    task->wait();
  } catch (...) {  // a cancelled or failed run ends all the same
  }
}

void TabCaptionHost::settle() const {
  for (const platform::SerialQueue* queue : {&queue_, &models_->inferenceQueue()}) {
    std::promise<void> done;
    queue->async([&done] { done.set_value(); });
    done.get_future().wait();
  }
}

bool TabCaptionHost::apply(const TabConfig& requested) {
  auto language = requested.language ? engine::CaptionLanguage::parsing(*requested.language) : std::nullopt;
  auto target = requested.target ? engine::CaptionLanguage::parsing(*requested.target) : std::nullopt;
  const std::vector<TabLane> available = models_->available();
  TabConfig effective;
  for (TabLane lane : requested.lanes) {
    if (hasLane(available, lane)) effective.lanes.push_back(lane);
  }
  if (language) effective.language = language->name;
  if (target) effective.target = target->name;
  if (effective == config_) return false;  // compared with the settings in force, so a first apply of
                                            // the defaults changes nothing either
  log_.info(printed("config: language %s, target %s, lanes %s", language ? language->name.c_str() : "detected",
                      target ? target->name.c_str() : "none", laneNames(effective.lanes).c_str()));
  config_ = effective;
  language_ = language;
  vote_ = LanguageVote::forHost();
  captioner_ = hasLane(effective.lanes, TabLane::segments) ? models_->captioner(language, target) : nullptr;
  models_->inferenceQueue().async([self = shared_from_this(), language, lanes = effective.lanes, target] {
    self->liveLanguage_ = language;
    self->liveLanes_ = lanes;
    self->liveTarget_ = target;
    self->liveRun_ = -1;
  });
  return true;
}

void TabCaptionHost::sendReady() {
  HostReady ready;
  ready.model = models_->modelName();
  ready.lanes = config_.lanes;
  ready.available = models_->available();
  ready.language = config_.language;
  ready.target = config_.target;
  ready.pulse = models_->pulseSeconds();
  ready.host = options_.hostName;
  send_(ready);
}

void TabCaptionHost::settingsOnQueue(const TabConfig& config) {
  bool changed = apply(config);
  sendReady();
  if (changed && run_) startRun(now(), MediaReason::config, lastMedia_);
}

void TabCaptionHost::handle(const TabClientMessage& message) {
  if (const auto* hello = std::get_if<ClientHello>(&message)) {
    log_.info(printed("extension hello v%lld %lld Hz: %s", static_cast<long long>(hello->version),
                      static_cast<long long>(hello->sampleRate), hello->userAgent.c_str()));
    if (hello->version != tabProtocolVersion || hello->sampleRate != tabSampleRate) {
      send_(HostError{printed("protocol v%lld at %lld Hz; this host speaks v%lld at %lld Hz",
                              static_cast<long long>(hello->version), static_cast<long long>(hello->sampleRate),
                              static_cast<long long>(tabProtocolVersion), static_cast<long long>(tabSampleRate))});
    }
  } else if (const auto* sample = std::get_if<MediaSample>(&message)) {
    clock_.add(*sample);
    if (trace_) trace_->record(trace::Media{*sample});
    if (lastMedia_ && !sample->continues(*lastMedia_)) startRun(sample->wall, sample->reason, *sample);
    lastMedia_ = *sample;
  } else if (const auto* shown = std::get_if<ShownAck>(&message)) {
    if (trace_) trace_->record(trace::Shown{*shown, now()});
  } else if (const auto* configure = std::get_if<TabConfig>(&message)) {
    if (trace_) trace_->record(trace::Config{*configure, config_});
    if (options_.request) {
      options_.request(*configure);
    } else {
      settingsOnQueue(*configure);
    }
  }
}

void TabCaptionHost::intake(PCMFrame frame, double received) {
  if (closed_) return;
  if (!run_) startRun(frame.wall, MediaReason::tick, lastMedia_);
  const auto count = static_cast<std::int64_t>(frame.samples.size());
  if (!(run_->startWall < frame.wall + frame.seconds() * 1000.0)) return;  // on its way before the run began
  if (trace_) {
    trace_->record(trace::PCM{run_->id, run_->samples, frame.wall, count, received});
    trace_->audio(run_->id, frame.samples);
  }
  run_->pcm->append(frame);
  run_->samples += count;
  const bool live = models_->live() && hasLane(config_.lanes, TabLane::live);
  const bool translation =
      models_->translation() && hasLane(config_.lanes, TabLane::translation) && config_.target.has_value();
  if (live || translation) enqueueLive(run_->id, std::move(frame));
}

void TabCaptionHost::startRun(double wall, MediaReason reason, const std::optional<MediaSample>& sample) {
  std::optional<platform::async::Task<void>> previous;
  if (run_) {
    run_->pcm->close();
    log_.info(printed("run %lld ended (%s) after %.1f s", static_cast<long long>(run_->id),
                        std::string(protocol::name(reason)).c_str(), static_cast<double>(run_->samples) / tabSampleRate));
    previous = run_->consumer;
  }
  auto run = std::make_shared<Run>();
  run->id = ++runs_;
  run->startWall = wall;
  if (sample) {
    run->videoId = sample->videoId;
    run->ad = sample->ad;
  }
  run_ = run;
  if (trace_) trace_->record(trace::Run{run->id, wall, reason, run->videoId, run->ad});
  if (run->id > 1) send_(RunReset{run->id, reason});
  if (captioner_) {
    startSegments(run, captioner_, std::move(previous));
    lastConsumer_ = run->consumer;
  }
}

void TabCaptionHost::enqueueLive(std::int64_t run, PCMFrame frame) {
  bool scheduled;
  {
    std::lock_guard lock(pendingMutex_);
    pending_.emplace_back(run, std::move(frame));
    scheduled = std::exchange(drainScheduled_, true);
  }
  if (!scheduled) models_->inferenceQueue().async([self = shared_from_this()] { self->drainLive(); });
}

void TabCaptionHost::drainLive() {
  std::vector<std::pair<std::int64_t, PCMFrame>> taken;
  {
    std::lock_guard lock(pendingMutex_);
    taken.swap(pending_);
    drainScheduled_ = false;
  }
  if (drainsClosed_) return;
  for (std::size_t begin = 0; begin < taken.size();) {
    const std::int64_t run = taken[begin].first;
    std::size_t end = begin;
    std::vector<float> block;
    for (; end < taken.size() && taken[end].first == run; ++end) {
      const std::vector<float>& samples = taken[end].second.samples;
      block.insert(block.end(), samples.begin(), samples.end());
    }
    const PCMFrame& last = taken[end - 1].second;
    const double audioWall = last.wall + last.seconds() * 1000.0;
    const bool newRun = run != liveRun_;
    bool cycled = false;
    if (models_->live() && hasLane(liveLanes_, TabLane::live)) {
      cycled = appendLive(run, block, audioWall);
    } else if (newRun) {
      liveRun_ = run;
      liveLastTranscript_.clear();
    }
    appendTranslation(run, newRun, cycled, block, audioWall);
    begin = end;
  }
}

}  // namespace tamsel::tab_captions
