#include "platform/cast/simulated_receiver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "platform/async/continuation.h"
#include "platform/audio_file/media_probe_limits.h"
#include "platform/os/clock_wait.h"
#include "platform/cast/fragment_reader.h"
#include "platform/cast/hls_playlist.h"

namespace tamsel::platform::cast {

namespace {

constexpr std::size_t maxPlaylistBytes = 4 << 20;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string errorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg's own opener, which the recording one hands on to (the same for every context).
std::atomic<int (*)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)> defaultOpen = nullptr;

}  // namespace

struct SimulatedReceiver::Title {
  struct Rendition {
    CastRendition rendition;
    std::string uri;
  };
  struct CaptionSegment {
    double start = 0;
    std::string url;
    bool fetched = false;
  };

  ~Title() {
    avcodec_free_context(&decoder);
    if (fragments == nullptr) avformat_close_input(&format);  // else the reader's, which closes it
  }

  AVFormatContext* format = nullptr;  // FFmpeg's HLS reader's, or after a seek in fMP4 the fragments'
  std::optional<FragmentedPlaylist> fragmented;  // the media playlist of a fragmented-MP4 title
  std::unique_ptr<FragmentReader> fragments;
  AVCodecContext* decoder = nullptr;
  int video = -1;
  double start = 0;  // the demuxer's first time, which the title's time counts from
  double duration = nan;
  std::size_t videoTracks = 0;
  bool playable = false;
  std::optional<std::vector<Rendition>> legible;
  std::vector<CaptionSegment> captions;  // of the selected rendition
  bool atStart = true;  // nothing read since the open
};

SimulatedReceiver::SimulatedReceiver(Clock& clock) : clock_(clock), thread_([this] { run(); }) {}

SimulatedReceiver::~SimulatedReceiver() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SimulatedReceiver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // closing, with every pending job run
    auto [epoch, job] = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    running_ = epoch;
    lock.unlock();
    job(epoch);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void SimulatedReceiver::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.emplace_back(epoch_.load(), std::move(job));
  }
  changed_.notify_all();
}

void SimulatedReceiver::settle() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return (!busy_ && jobs_.empty()) || (waitingUntil_ && *waitingUntil_ > clock_.now());
  });
}

void SimulatedReceiver::interrupt() {
  {
    std::lock_guard lock(mutex_);
    ++epoch_;
  }
  changed_.notify_all();
}

int SimulatedReceiver::isInterrupted(void* receiver) {
  const auto* self = static_cast<const SimulatedReceiver*>(receiver);
  return self->interrupted(self->running_) ? 1 : 0;
}

int SimulatedReceiver::recordingOpen(AVFormatContext* format, AVIOContext** io, const char* url, int flags,
                                     AVDictionary** options) {
  static_cast<SimulatedReceiver*>(format->opaque)->record(url);
  return defaultOpen.load()(format, io, url, flags, options);
}

void SimulatedReceiver::record(std::string url) {
  std::lock_guard lock(mutex_);
  fetched_.push_back(std::move(url));
}

void SimulatedReceiver::fail(std::string reason) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(reason);
}

template <class T>
async::Async<T> SimulatedReceiver::onReceiver(std::function<T(std::uint64_t)> job) {
  auto begin = [this, job = std::move(job)](async::CheckedContinuation<T> resume) mutable {
    post([job = std::move(job), resume = std::move(resume)](std::uint64_t epoch) mutable { resume.resume(job(epoch)); });
  };
  auto done = async::withCheckedContinuation<T>(std::move(begin));
  T result = co_await done;
  co_return result;
}

template <class T>
async::Async<std::expected<T, CastError>> SimulatedReceiver::load(std::function<T(const Title&)> pick) {
  auto loading = onReceiver<std::expected<T, CastError>>(
      [this, pick = std::move(pick)](std::uint64_t epoch) -> std::expected<T, CastError> {
        const auto title = open(epoch);
        if (!title) return std::unexpected(title.error());
        return pick(**title);
      });
  auto loaded = co_await std::move(loading);
  co_return loaded;
}

std::expected<std::string, std::string> SimulatedReceiver::fetchText(const std::string& url, std::uint64_t epoch) {
  record(url);
  const AVIOInterruptCB callback{&SimulatedReceiver::isInterrupted, this};
  AVIOContext* io = nullptr;
  if (const int opened = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, &callback, nullptr); opened < 0) {
    return std::unexpected(errorText(opened));
  }
  std::string text;
  unsigned char chunk[16384];
  int got;
  while ((got = avio_read(io, chunk, sizeof chunk)) > 0 && text.size() < maxPlaylistBytes) {
    text.append(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(got));
  }
  avio_closep(&io);
  if (interrupted(epoch)) return std::unexpected(std::string("interrupted"));
  if (got < 0 && got != AVERROR_EOF) return std::unexpected(errorText(got));
  if (text.size() >= maxPlaylistBytes) return std::unexpected(std::string("playlist too large"));
  return text;
}

std::expected<SimulatedReceiver::Title*, CastError> SimulatedReceiver::open(std::uint64_t epoch) {
  if (title_) return title_.get();
  {
    std::lock_guard lock(mutex_);
    if (openError_) return std::unexpected(*openError_);
  }
  const std::string url = [&] {
    std::lock_guard lock(mutex_);
    return url_;
  }();
  auto failed = [&](std::string message) -> std::unexpected<CastError> {
    CastError error{std::move(message)};
    if (!interrupted(epoch)) {  // an interrupted open may be tried again
      std::lock_guard lock(mutex_);
      openError_ = error;
    }
    return std::unexpected(error);
  };

  auto title = std::make_unique<Title>();
  // The master playlist's subtitle renditions are the legible group (FFmpeg's demuxer leaves them out).
  const auto master = fetchText(url, epoch);
  if (!master) return failed("the title could not be fetched: " + master.error());
  if (master->starts_with("#EXTM3U")) {
    for (std::string_view line : playlistLines(*master)) {
      if (!line.starts_with("#EXT-X-MEDIA:")) continue;
      Title::Rendition rendition;
      bool subtitles = false;
      for (auto& [key, value] : playlistAttributes(line.substr(13))) {
        if (key == "TYPE") subtitles = value == "SUBTITLES";
        if (key == "NAME") rendition.rendition.name = value;
        if (key == "LANGUAGE") rendition.rendition.language = value;
        if (key == "URI") rendition.uri = resolvePlaylistUri(url, value);
      }
      if (!subtitles) continue;
      if (!title->legible) title->legible.emplace();
      title->legible->push_back(std::move(rendition));
    }
  }

  // A fragmented-MP4 title's media playlist: its segments are where a seek starts reading.
  if (const auto variant = master->find("#EXTINF:") != std::string::npos ? std::optional(url) : firstVariant(*master, url)) {
    const auto media = *variant == url ? master : fetchText(*variant, epoch);
    if (!media) return failed("the title's media playlist could not be fetched: " + media.error());
    title->fragmented = fragmentedPlaylist(*media, *variant);
  }

  title->format = avformat_alloc_context();
  if (title->format == nullptr) return failed("out of memory");
  media_limits::limitFormat(*title->format);
  title->format->interrupt_callback = {&SimulatedReceiver::isInterrupted, this};
  title->format->opaque = this;
  defaultOpen = title->format->io_open;
  title->format->io_open = &SimulatedReceiver::recordingOpen;
  if (const int opened = avformat_open_input(&title->format, url.c_str(), nullptr, nullptr); opened < 0) {
    return failed("the title could not be opened: " + errorText(opened));
  }
  if (const int found = media_limits::findStreamInfo(*title->format); found < 0) {
    return failed("the title's streams could not be read: " + errorText(found));
  }
  if (title->format->start_time != AV_NOPTS_VALUE) title->start = title->format->start_time / double(AV_TIME_BASE);
  if (title->format->duration != AV_NOPTS_VALUE) title->duration = title->format->duration / double(AV_TIME_BASE);
  for (unsigned i = 0; i < title->format->nb_streams; ++i) {
    if (title->format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++title->videoTracks;
  }
  title->video = av_find_best_stream(title->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  CastSize size;
  if (title->video >= 0) {
    const AVCodecParameters* parameters = title->format->streams[title->video]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    title->decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (title->decoder != nullptr) media_limits::limitDecoder(*title->decoder);
    title->playable = title->decoder != nullptr && avcodec_parameters_to_context(title->decoder, parameters) >= 0 &&
                      avcodec_open2(title->decoder, codec, nullptr) >= 0;
    size = {double(parameters->width), double(parameters->height)};
  }
  std::lock_guard lock(mutex_);
  opened_ = true;
  playable_ = title->playable;
  duration_ = title->duration;
  size_ = size;
  title_ = std::move(title);
  return title_.get();
}

void SimulatedReceiver::createAsset(const std::string& url) {
  interrupt();
  {
    std::lock_guard lock(mutex_);
    url_ = url;
    opened_ = false;
    openError_.reset();
    hasItem_ = false;
    paused_ = true;
    legible_.reset();
    firstFrame_.reset();
    position_ = 0;
    ended_ = false;
    failure_.reset();
  }
  post([this](std::uint64_t) { title_.reset(); });
}

async::Async<std::expected<bool, CastError>> SimulatedReceiver::loadPlayable() {
  return load<bool>([](const Title& title) { return title.playable; });
}

async::Async<std::expected<double, CastError>> SimulatedReceiver::loadDuration() {
  return load<double>([](const Title& title) { return title.duration; });
}

async::Async<std::expected<std::size_t, CastError>> SimulatedReceiver::loadVideoTrackCount() {
  return load<std::size_t>([](const Title& title) { return title.videoTracks; });
}

async::Async<std::expected<std::optional<std::vector<CastRendition>>, CastError>> SimulatedReceiver::loadLegibleGroup() {
  return load<std::optional<std::vector<CastRendition>>>(
      [](const Title& title) -> std::optional<std::vector<CastRendition>> {
        if (!title.legible) return std::nullopt;
        std::vector<CastRendition> group;
        for (const auto& rendition : *title.legible) group.push_back(rendition.rendition);
        return group;
      });
}

void SimulatedReceiver::attachItem() {
  std::lock_guard lock(mutex_);
  hasItem_ = true;
}

void SimulatedReceiver::clearItem() {
  interrupt();
  std::lock_guard lock(mutex_);
  hasItem_ = false;
  paused_ = true;
  firstFrame_.reset();
}

bool SimulatedReceiver::hasItem() const {
  std::lock_guard lock(mutex_);
  return hasItem_;
}

CastItemStatus SimulatedReceiver::itemStatus() const {
  std::lock_guard lock(mutex_);
  if (!hasItem_) return CastItemStatus::unknown;
  if (failure_ || openError_ || (opened_ && !playable_)) return CastItemStatus::failed;
  return opened_ ? CastItemStatus::readyToPlay : CastItemStatus::unknown;
}

CastSize SimulatedReceiver::presentationSize() const {
  std::lock_guard lock(mutex_);
  return hasItem_ ? size_ : CastSize{};
}

double SimulatedReceiver::itemDuration() const {
  std::lock_guard lock(mutex_);
  return hasItem_ && opened_ ? duration_ : nan;
}

void SimulatedReceiver::selectLegible(std::optional<std::size_t> option) {
  {
    std::lock_guard lock(mutex_);
    legible_ = option;
  }
  post([this, option](std::uint64_t epoch) {
    if (!title_) return;
    title_->captions.clear();
    if (option) loadCaptions(*option, epoch);
  });
}

void SimulatedReceiver::loadCaptions(std::size_t option, std::uint64_t epoch) {
  if (!title_->legible || option >= title_->legible->size()) return;
  const std::string& url = (*title_->legible)[option].uri;
  const auto playlist = fetchText(url, epoch);
  if (!playlist) {
    if (!interrupted(epoch)) fail("the caption playlist could not be fetched: " + playlist.error());
    return;
  }
  double start = 0, next = 0;
  for (std::string_view line : playlistLines(*playlist)) {
    if (line.starts_with("#EXTINF:")) {
      next = std::strtod(std::string(line.substr(8)).c_str(), nullptr);
    } else if (!line.empty() && line.front() != '#') {
      title_->captions.push_back({start, resolvePlaylistUri(url, std::string(line))});
      if (std::isfinite(next) && next > 0) start += next;
      next = 0;
    }
  }
}

void SimulatedReceiver::fetchDueCaptions(double mediaTime) {
  for (auto& segment : title_->captions) {
    if (segment.fetched || segment.start > mediaTime) continue;
    segment.fetched = true;
    const auto text = fetchText(segment.url, running_);
    if (!text && !interrupted(running_)) fail("a caption segment could not be fetched: " + text.error());
    else if (text && !text->starts_with("WEBVTT")) fail("a caption segment is not WebVTT: " + segment.url);
  }
}

async::Async<bool> SimulatedReceiver::seek(double seconds) {
  {
    std::lock_guard lock(mutex_);
    firstFrame_.reset();
    ended_ = false;
  }
  return onReceiver<bool>([this, seconds](std::uint64_t epoch) { return seekNow(seconds, epoch); });
}

bool SimulatedReceiver::seekNow(double seconds, std::uint64_t epoch) {
  if (!title_ || title_->video < 0 || !title_->playable || interrupted(epoch)) return false;
  AVFormatContext* format = title_->format;
  const auto target = static_cast<std::int64_t>(std::llround((title_->start + seconds) * AV_TIME_BASE));
  // A title just opened is at its start already. FFmpeg's HLS reader finds no frame after a seek in
  // fragmented MP4: there the fragments are read anew from the segment that holds the position.
  if (!(title_->atStart && seconds <= 0)) {
    if (title_->fragmented) {
      auto reader = FragmentReader::open(*title_->fragmented, title_->fragmented->segmentAt(title_->start + seconds),
                                         &SimulatedReceiver::isInterrupted, this,
                                         [this](const std::string& url) { record(url); });
      if (!reader) return false;
      const int video = av_find_best_stream((*reader)->format(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
      if (video < 0) return false;
      if (title_->fragments == nullptr) avformat_close_input(&title_->format);
      title_->fragments = std::move(*reader);
      title_->format = format = title_->fragments->format();
      title_->video = video;
    } else if (avformat_seek_file(format, -1, std::numeric_limits<std::int64_t>::min(), target, target, 0) < 0) {
      return false;
    }
  }
  title_->atStart = false;
  const AVStream* stream = format->streams[title_->video];
  avcodec_flush_buffers(title_->decoder);
  for (auto& segment : title_->captions) segment.fetched = false;

  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::optional<double> shown;
  bool draining = false;
  while (!shown && !interrupted(epoch)) {
    if (!draining) {
      const int read = av_read_frame(format, packet);
      if (read == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(title_->decoder, nullptr);
      } else if (read < 0) {
        break;
      } else {
        if (packet->stream_index == title_->video) avcodec_send_packet(title_->decoder, packet);
        av_packet_unref(packet);
      }
    }
    int received;
    while (!shown && (received = avcodec_receive_frame(title_->decoder, frame)) >= 0) {
      const double at = frame->best_effort_timestamp == AV_NOPTS_VALUE
                            ? nan
                            : frame->best_effort_timestamp * av_q2d(stream->time_base) - title_->start;
      // Exact: the first frame at or after the target (a frame's rounding in the time base allowed).
      if (std::isfinite(at) && at >= seconds - 0.5 * av_q2d(stream->time_base) - 1e-9) shown = at;
      av_frame_unref(frame);
    }
    if (draining && received == AVERROR_EOF) break;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  if (!shown || interrupted(epoch)) return false;
  std::lock_guard lock(mutex_);
  firstFrame_ = shown;
  position_ = *shown;
  return true;
}

void SimulatedReceiver::pause() {
  {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  changed_.notify_all();
}

void SimulatedReceiver::setExternalPlaybackAllowed(bool allowed) {
  std::lock_guard lock(mutex_);
  externalAllowed_ = allowed;
}

bool SimulatedReceiver::isExternalPlaybackActive() const {
  std::lock_guard lock(mutex_);
  return externalAllowed_ && hasItem_ && opened_;
}

bool SimulatedReceiver::isPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

CastTimeControl SimulatedReceiver::timeControlStatus() const {
  std::lock_guard lock(mutex_);
  if (paused_) return CastTimeControl::paused;
  return opened_ && firstFrame_ ? CastTimeControl::playing : CastTimeControl::waitingToPlay;
}

void SimulatedReceiver::playImmediately(float rate) {
  {
    std::lock_guard lock(mutex_);
    rate_ = std::isfinite(rate) && rate > 0 ? rate : 1.0f;
    if (!paused_) return;
    paused_ = false;
  }
  post([this](std::uint64_t epoch) { playNow(epoch); });
}

void SimulatedReceiver::playNow(std::uint64_t epoch) {
  if (!title_ || !title_->playable) return;
  AVFormatContext* format = title_->format;
  const Clock::Instant began = clock_.now();
  const auto [from, rate] = [&] {
    std::lock_guard lock(mutex_);
    return std::pair(position_, double(rate_));
  }();
  auto stopped = [&] { return paused_ || interrupted(epoch); };
  AVPacket* packet = av_packet_alloc();
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopped()) break;
    }
    const int read = av_read_frame(format, packet);
    if (read == AVERROR_EOF) {
      fetchDueCaptions(std::numeric_limits<double>::infinity());
      {
        std::lock_guard lock(mutex_);
        ended_ = true;
        paused_ = true;
      }
      itemEnded();  // outside the lock: a handler may read the receiver
      break;
    }
    if (read < 0) {
      if (!interrupted(epoch)) fail("playback stopped: " + errorText(read));
      break;
    }
    const AVStream* stream = format->streams[packet->stream_index];
    const std::int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const bool video = packet->stream_index == title_->video;
    av_packet_unref(packet);
    if (stamp == AV_NOPTS_VALUE) continue;
    const double at = stamp * av_q2d(stream->time_base) - title_->start;
    fetchDueCaptions(at);
    const Clock::Instant due = began + Clock::durationOf(std::max(0.0, at - from) / rate);
    std::unique_lock lock(mutex_);
    waitingUntil_ = due;
    changed_.notify_all();
    const bool stop = waitUntil(changed_, lock, clock_, due, stopped);
    waitingUntil_.reset();
    if (stop) break;
    if (video) position_ = std::max(position_, at);
  }
  av_packet_free(&packet);
  changed_.notify_all();
}

void SimulatedReceiver::attachLayer(double, double) {
  std::lock_guard lock(mutex_);
  layer_ = true;
}

void SimulatedReceiver::detachLayer() {
  std::lock_guard lock(mutex_);
  layer_ = false;
}

bool SimulatedReceiver::layerReadyForDisplay() const {
  std::lock_guard lock(mutex_);
  return layer_ && hasItem_ && firstFrame_.has_value();
}

std::vector<std::string> SimulatedReceiver::fetched() const {
  std::lock_guard lock(mutex_);
  return fetched_;
}

std::optional<double> SimulatedReceiver::firstFrameTime() const {
  std::lock_guard lock(mutex_);
  return firstFrame_;
}

double SimulatedReceiver::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}

bool SimulatedReceiver::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<std::string> SimulatedReceiver::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace tamsel::platform::cast
