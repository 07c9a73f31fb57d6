#include "platform/audio_output/pulse_audio_output.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/base/check.h"

namespace tamsel::platform {

namespace {

// An operation whose answer nobody waits for.
void forget(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

// Cue and echo streams play at once; media streams start corked, keep timing information for their
// played position, and may carry a channel map of their own.
class PulsePlaybackStream final : public MediaStream {
 public:
  PulsePlaybackStream(std::shared_ptr<PulseConnection> connection, AudioFormat format)
      : connection_(std::move(connection)), format_(format) {}
  ~PulsePlaybackStream() override { stop(); }

  std::expected<void, AudioError> open(const std::string& name, bool media = false,
                                       const std::vector<std::string>& channelMap = {}) {  // locked
    const std::string step = "play " + name;
    if (!connection_->alive()) return std::unexpected(AudioError{step, connection_->lastError()});
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(format_.sampleRate),
                        static_cast<std::uint8_t>(format_.channels)};
    if (!pa_sample_spec_valid(&spec)) return std::unexpected(AudioError{step, "the server cannot play this format"});
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    if (!channelMap.empty()) {
      if (channelMap.size() != spec.channels) return std::unexpected(AudioError{step, "the channel map does not match the channels"});
      for (std::size_t i = 0; i < channelMap.size(); ++i) {
        map.map[i] = pa_channel_position_from_string(channelMap[i].c_str());
        if (map.map[i] == PA_CHANNEL_POSITION_INVALID)
          return std::unexpected(AudioError{step, "no channel position named " + channelMap[i]});
      }
    }
    stream_ = pa_stream_new(connection_->context(), name.c_str(), &spec, &map);
    if (stream_ == nullptr) return std::unexpected(AudioError{step, connection_->lastError()});
    pa_stream_set_state_callback(stream_, &PulsePlaybackStream::stateChanged, this);
    pa_stream_set_write_callback(stream_, [](pa_stream*, std::size_t, void* self) { static_cast<PulsePlaybackStream*>(self)->feed(); },
                                 this);
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(100 * PA_USEC_PER_MSEC, &spec));
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY |
        (media ? PA_STREAM_START_CORKED | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE : 0));
    const int connecting = pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr);
    if (auto failed = connection_->waitUntilConnected(stream_, connecting)) {
      release();
      return std::unexpected(AudioError{step, *failed});
    }
    return {};
  }

  AudioFormat format() const override { return format_; }

  std::expected<void, AudioError> write(std::span<const float> interleaved) override {
    PulseConnection::Lock lock(*connection_);
    if (stream_ == nullptr || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
      return std::unexpected(AudioError{"play", connection_->alive() ? "the stream has ended" : connection_->lastError()});
    }
    queue_.insert(queue_.end(), interleaved.begin(), interleaved.end());
    feed();
    return {};
  }

  void drain(std::function<void(bool heard)> done) override {
    std::function<void(bool)> refused;
    {
      PulseConnection::Lock lock(*connection_);
      if (stream_ == nullptr || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
        refused = std::move(done);
      } else {
        waiting_.push_back(std::move(done));
        feed();
      }
    }
    if (refused) refused(false);
  }

  std::int64_t playedFrames() const override {
    PulseConnection::Lock lock(*connection_);
    pa_usec_t played = 0;
    // Before its first start the server may count what it read ahead into the sink as played.
    if (started_ && stream_ != nullptr && pa_stream_get_time(stream_, &played) == 0)
      lastPlayed_ = std::max(lastPlayed_, static_cast<std::int64_t>(played * format_.sampleRate / PA_USEC_PER_SEC));
    return lastPlayed_;
  }

  void setPaused(bool paused) override {
    PulseConnection::Lock lock(*connection_);
    if (stream_ == nullptr) return;
    started_ = started_ || !paused;
    forget(pa_stream_cork(stream_, paused ? 1 : 0, nullptr, nullptr));
  }

  void flush() override {
    PulseConnection::Lock lock(*connection_);
    queue_.clear();
    head_ = 0;
    if (stream_ != nullptr) forget(pa_stream_flush(stream_, nullptr, nullptr));
  }

  void setVolume(float volume) override {
    PulseConnection::Lock lock(*connection_);
    if (stream_ == nullptr) return;
    pa_cvolume levels;
    pa_cvolume_set(&levels, static_cast<unsigned>(format_.channels), pa_sw_volume_from_linear(std::clamp(volume, 0.0f, 1.0f)));
    forget(pa_context_set_sink_input_volume(connection_->context(), pa_stream_get_index(stream_), &levels, nullptr, nullptr));
  }

  void setMuted(bool muted) override {
    PulseConnection::Lock lock(*connection_);
    if (stream_ == nullptr) return;
    forget(pa_context_set_sink_input_mute(connection_->context(), pa_stream_get_index(stream_), muted ? 1 : 0, nullptr, nullptr));
  }

  void stop() override {
    TAMSEL_CHECK(!connection_->onLoopThread(), "PlaybackStream.stop from its own callback");
    std::vector<std::function<void(bool)>> unheard;
    {
      PulseConnection::Lock lock(*connection_);
      unheard = release();
    }
    for (auto& done : unheard) done(false);
  }

 private:
  // Hands the server what it asks for; once the queue is empty, drains for those waiting.
  void feed() {  // locked
    if (stream_ == nullptr || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const std::size_t writable = pa_stream_writable_size(stream_);
    const std::size_t frameFloats = static_cast<std::size_t>(format_.channels);
    std::size_t floats = std::min((queue_.size() - head_), writable / sizeof(float));
    floats -= floats % frameFloats;
    if (floats > 0) {
      pa_stream_write(stream_, queue_.data() + head_, floats * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
      head_ += floats;
      if (head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
      }
    }
    if (head_ == queue_.size() && !waiting_.empty() && draining_ == nullptr) {
      draining_ = pa_stream_drain(
          stream_,
          [](pa_stream*, int success, void* self) {
            auto* stream = static_cast<PulsePlaybackStream*>(self);
            pa_operation_unref(stream->draining_);
            stream->draining_ = nullptr;
            auto heard = std::move(stream->inDrain_);
            stream->inDrain_.clear();
            for (auto& done : heard) done(success != 0);
            stream->feed();  // drains asked for meanwhile
          },
          this);
      inDrain_ = std::move(waiting_);
      waiting_.clear();
    }
  }

  // Ends the stream; answers the drains that will not be heard.
  std::vector<std::function<void(bool)>> release() {  // locked
    std::vector<std::function<void(bool)>> unheard = std::move(inDrain_);
    for (auto& done : waiting_) unheard.push_back(std::move(done));
    inDrain_.clear();
    waiting_.clear();
    if (draining_ != nullptr) {
      pa_operation_cancel(draining_);
      pa_operation_unref(draining_);
      draining_ = nullptr;
    }
    if (stream_ != nullptr) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    queue_.clear();
    head_ = 0;
    return unheard;
  }

  static void stateChanged(pa_stream* stream, void* self) {
    auto* playback = static_cast<PulsePlaybackStream*>(self);
    playback->connection_->signal();
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) return;
    // The server went away: what was waiting will not be heard.
    std::vector<std::function<void(bool)>> unheard = std::move(playback->inDrain_);
    for (auto& done : playback->waiting_) unheard.push_back(std::move(done));
    playback->inDrain_.clear();
    playback->waiting_.clear();
    for (auto& done : unheard) done(false);
  }

  std::shared_ptr<PulseConnection> connection_;
  AudioFormat format_;
  pa_stream* stream_ = nullptr;
  mutable std::int64_t lastPlayed_ = 0;  // the server's time only moves on
  bool started_ = false;                 // uncorked at least once (a cue stream never corks)
  std::vector<float> queue_;  // written, not yet handed to the server from head_ on
  std::size_t head_ = 0;
  std::vector<std::function<void(bool)>> waiting_;  // drains asked for, queue not yet empty
  std::vector<std::function<void(bool)>> inDrain_;  // drains the server is working on
  pa_operation* draining_ = nullptr;
};

// Runs one introspection call and waits (bounded) for its answer.
template <typename Start>
std::expected<void, AudioError> roundTrip(PulseConnection& connection, const std::string& step, Start start) {
  if (!connection.alive()) return std::unexpected(AudioError{step, connection.lastError()});
  bool answered = false;
  pa_operation* operation = start(&answered);
  if (operation == nullptr) return std::unexpected(AudioError{step, connection.lastError()});
  const bool done = connection.wait([&] { return answered; });
  if (!done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!done) return std::unexpected(AudioError{step, connection.alive() ? "no answer in time" : connection.lastError()});
  return {};
}

struct SinkVolume {
  std::string sink;
  pa_cvolume volume{};
  bool found = false;
  std::string description{};
  std::uint32_t rate = 0;
  pa_usec_t latency = 0;
};

// The default sink's name and volume.
std::expected<SinkVolume, AudioError> defaultSinkVolume(PulseConnection& connection, const std::string& step) {
  struct Query {
    PulseConnection* connection;
    bool* answered;
    SinkVolume result;
  } query{&connection, nullptr, {}};
  auto server = roundTrip(connection, step, [&](bool* answered) {
    query.answered = answered;
    return pa_context_get_server_info(
        connection.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* q = static_cast<Query*>(data);
          if (info != nullptr && info->default_sink_name != nullptr) q->result.sink = info->default_sink_name;
          *q->answered = true;
          q->connection->signal();
        },
        &query);
  });
  if (!server) return std::unexpected(server.error());
  if (query.result.sink.empty()) return std::unexpected(AudioError{step, "no default output"});
  auto sink = roundTrip(connection, step, [&](bool* answered) {
    query.answered = answered;
    return pa_context_get_sink_info_by_name(
        connection.context(), query.result.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
          auto* q = static_cast<Query*>(data);
          if (eol == 0 && info != nullptr) {
            q->result.volume = info->volume;
            q->result.found = true;
            if (info->description != nullptr) q->result.description = info->description;
            q->result.rate = info->sample_spec.rate;
            q->result.latency = info->configured_latency > 0 ? info->configured_latency : info->latency;
            return;
          }
          *q->answered = true;
          q->connection->signal();
        },
        &query);
  });
  if (!sink) return std::unexpected(sink.error());
  if (!query.result.found) return std::unexpected(AudioError{step, "the default output " + query.result.sink + " is gone"});
  return query.result;
}

// The default sink's name, told on a connection of its own (a context has one subscription, which
// the input list may hold on a shared one); `changed` runs on that connection's loop thread.
class DefaultOutputWatch {
 public:
  DefaultOutputWatch(std::shared_ptr<PulseConnection> connection, std::function<void()> changed)
      : connection_(std::move(connection)), changed_(std::move(changed)) {
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(
        connection_->context(),
        [](pa_context*, pa_subscription_event_type_t event, std::uint32_t, void* self) {
          if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<DefaultOutputWatch*>(self)->ask();
        },
        this);
    forget(pa_context_subscribe(connection_->context(), PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
    ask();
  }
  ~DefaultOutputWatch() {
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    for (const auto& question : asking_) {
      pa_operation_cancel(question->operation);
      pa_operation_unref(question->operation);
    }
  }  // a cancelled question never answers: its record goes with asking_

 private:
  struct Question {
    DefaultOutputWatch* watch;
    pa_operation* operation = nullptr;
  };
  void ask() {  // locked
    auto question = std::make_unique<Question>(Question{this});
    question->operation = pa_context_get_server_info(
        connection_->context(),
        [](pa_context*, const pa_server_info* info, void* data) {
          auto* answered = static_cast<Question*>(data);
          auto* watch = answered->watch;
          pa_operation_unref(answered->operation);
          std::erase_if(watch->asking_, [answered](const auto& held) { return held.get() == answered; });  // frees it
          const std::string sink = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
          const bool first = !watch->sink_;
          if (!first && *watch->sink_ == sink) return;
          watch->sink_ = sink;
          if (!first) watch->changed_();
        },
        question.get());
    if (question->operation == nullptr) return;
    asking_.push_back(std::move(question));
  }

  std::shared_ptr<PulseConnection> connection_;
  std::function<void()> changed_;
  std::optional<std::string> sink_;
  std::vector<std::unique_ptr<Question>> asking_;  // the questions not yet answered
};

}  // namespace

AudioOutput::Watch PulseAudioOutput::onDefaultOutputChanged(std::function<void()> changed) {
  auto own = PulseConnection::connect(connection_->server(), connection_->clock());
  if (!own) return nullptr;
  return std::make_shared<DefaultOutputWatch>(std::move(*own), std::move(changed));
}

std::expected<std::unique_ptr<MediaStream>, AudioError> PulseAudioOutput::openMediaStream(
    AudioFormat format, const std::string& name, const std::vector<std::string>& channelMap) {
  auto stream = std::make_unique<PulsePlaybackStream>(connection_, format);
  PulseConnection::Lock lock(*connection_);
  if (auto opened = stream->open(name, true, channelMap); !opened) return std::unexpected(opened.error());
  return stream;
}

std::expected<std::unique_ptr<PlaybackStream>, AudioError> PulseAudioOutput::openStream(AudioFormat format,
                                                                                        const std::string& name) {
  auto stream = std::make_unique<PulsePlaybackStream>(connection_, format);
  PulseConnection::Lock lock(*connection_);
  if (auto opened = stream->open(name); !opened) return std::unexpected(opened.error());
  return stream;
}

std::optional<OutputDevice> PulseAudioOutput::defaultDevice() {
  PulseConnection::Lock lock(*connection_);
  auto sink = defaultSinkVolume(*connection_, "read the default output");
  if (!sink) return std::nullopt;
  OutputDevice device{sink->description.empty() ? sink->sink : sink->description};
  if (sink->rate > 0) {
    device.sampleRate = static_cast<double>(sink->rate);
    device.latency = static_cast<double>(sink->latency) / 1e6;
  }
  return device;
}

std::expected<float, AudioError> PulseOutputVolume::volume() {
  PulseConnection::Lock lock(*connection_);
  auto sink = defaultSinkVolume(*connection_, "read the output volume");
  if (!sink) return std::unexpected(sink.error());
  return std::clamp(static_cast<float>(pa_cvolume_max(&sink->volume)) / static_cast<float>(PA_VOLUME_NORM), 0.0f, 1.0f);
}

std::expected<void, AudioError> PulseOutputVolume::setVolume(float volume) {
  const std::string step = "set the output volume";
  PulseConnection::Lock lock(*connection_);
  auto sink = defaultSinkVolume(*connection_, step);
  if (!sink) return std::unexpected(sink.error());
  const auto target = static_cast<pa_volume_t>(std::lround(std::clamp(volume, 0.0f, 1.0f) * PA_VOLUME_NORM));
  pa_cvolume next = sink->volume;
  // Scaling keeps the ratio between the channels; a silent sink has no ratio left to keep.
  if (pa_cvolume_max(&next) > PA_VOLUME_MUTED) {
    pa_cvolume_scale(&next, target);
  } else {
    pa_cvolume_set(&next, next.channels, target);
  }
  struct Answer {
    PulseConnection* connection;
    bool* answered;
    bool success = false;
  } answer{connection_.get(), nullptr};
  auto done = roundTrip(*connection_, step, [&](bool* answered) {
    answer.answered = answered;
    return pa_context_set_sink_volume_by_name(
        connection_->context(), sink->sink.c_str(), &next,
        [](pa_context*, int success, void* data) {
          auto* a = static_cast<Answer*>(data);
          a->success = success != 0;
          *a->answered = true;
          a->connection->signal();
        },
        &answer);
  });
  if (!done) return done;
  if (!answer.success) return std::unexpected(AudioError{step, connection_->lastError()});
  return {};
}

}  // namespace tamsel::platform
