#include "app/capture/audio_engine.h"

#include <charconv>
#include <cmath>
#include <numeric>

namespace tamsel::app::capture {

namespace {

// The shortest decimal that reads back exactly, with at least one digit after the point ("48000.0").
std::string formatRate(double rate) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, rate).ptr;
  std::string text(buffer, end);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// The capture layer reports its failing step in words and no number.
AudioEngineError layerError(const platform::AudioError& error) {
  return AudioEngineError::osStatus(-1, error.step + " (" + error.detail + ")");
}

}  // namespace

AudioEngine::AudioEngine(platform::AudioDeviceCatalog& catalog, std::function<void(std::string_view)> log,
                         platform::Clock& uptime)
    : catalog_(catalog), log_(std::move(log)), uptime_(uptime) {}

AudioEngine::~AudioEngine() {
  std::lock_guard lifecycle(lifecycle_);
  if (unit_) unit_->stop();
}

std::expected<void, AudioEngineError> AudioEngine::warmUpForCapture() {
  std::lock_guard lifecycle(lifecycle_);
  {
    std::lock_guard lock(mutex_);
    ++directWarmUps_;
  }
  return startUnit();
}

std::expected<void, AudioEngineError> AudioEngine::fail(AudioEngineError error) {
  if (error.kind == AudioEngineError::Kind::osStatus)
    log_("AUDIO: ⚠️ " + error.operation + " failed: OSStatus " + std::to_string(error.status));
  releaseUnit();  // nothing of the attempt survives: the next warm-up starts from scratch
  return std::unexpected(std::move(error));
}

std::expected<void, AudioEngineError> AudioEngine::startUnit() {
  std::lock_guard lifecycle(lifecycle_);
  std::optional<std::string> chosenUID;
  std::optional<int> chosenChannel;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::warm) return {};
    chosenUID = selectedDeviceUIDStorage_;
    chosenChannel = selectedChannelStorage_;
  }

  // The chosen device, else the default input (a chosen device that is gone is no error).
  const auto list = catalog_.snapshot();
  const platform::AudioDevice* device = chosenUID ? list.find(*chosenUID) : nullptr;
  if (device != nullptr) {
    log_("AUDIO: Using device " + device->uid + " (AudioDeviceID: " + device->uid + ")");
  } else {
    device = list.defaultUID ? list.find(*list.defaultUID) : nullptr;
    log_("AUDIO: Using system default input (AudioDeviceID: " + (device ? device->uid : std::string("0")) + ")");
    if (device == nullptr) return fail(AudioEngineError::noMicrophone());
  }
  log_("AUDIO: Device format: " + formatRate(device->nominalSampleRate) + " Hz, " +
       std::to_string(device->inputChannels) + " ch, 32 bit");
  if (!(device->nominalSampleRate > 0)) return fail(AudioEngineError::noMicrophone());

  const platform::CaptureCallbacks callbacks{[this](const platform::AudioBlock& block) { render(block); },
                                             [](std::optional<platform::AudioError>) {}};
  platform::CaptureOptions options;
  if (chosenChannel && *chosenChannel >= 1 && device->inputChannels >= *chosenChannel) options.channel = chosenChannel;
  auto stream = catalog_.openCapture(device->uid, options, callbacks);
  if (options.channel) {
    // A channel that cannot be taken alone only logs: capture goes on with every channel mixed.
    log_("AUDIO: Taking input " + std::to_string(*options.channel) + " of " + std::to_string(device->inputChannels) +
         (stream ? "" : " FAILED (" + stream.error().description() + ")"));
    if (!stream) stream = catalog_.openCapture(device->uid, {}, callbacks);
  }
  if (!stream) return fail(layerError(stream.error()));
  unit_ = std::move(*stream);
  const double rate = unit_->format().sampleRate;
  if (!(rate > 0)) return fail(AudioEngineError::noMicrophone());

  renderBuffer_.assign(renderBufferCapacity_, 0.0f);
  auto converter = rate != outputRate ? std::make_unique<AlignedConverter>(rate) : nullptr;
  {
    std::lock_guard lock(mutex_);
    nativeSampleRate_ = rate;
    preBufferCapacity_ = static_cast<std::int64_t>(rate * preBufferDuration);
    preBuffer_.assign(static_cast<std::size_t>(preBufferCapacity_), 0.0f);
    preBufferWriteIndex_ = 0;
    liveConverter_ = std::move(converter);
    liveConverted_ = 0;
    state_ = State::warm;
  }
  if (auto started = unit_->start(); !started) return fail(layerError(started.error()));
  log_("AUDIO: ✓ Engine warm: " + formatRate(rate) + " Hz from device " + device->uid);
  return {};
}

void AudioEngine::coolDown() {
  std::lock_guard lifecycle(lifecycle_);
  log_("AUDIO: Cooling down");
  releaseUnit();
}

void AudioEngine::releaseUnit() {
  // Stopped before the engine lock is taken: no callback runs after stop() returns.
  if (unit_) unit_->stop();
  unit_.reset();
  renderBuffer_ = {};
  std::lock_guard lock(mutex_);
  state_ = State::cold;
  preBuffer_ = {};
  preBufferWriteIndex_ = 0;
  preBufferCapacity_ = 0;
  liveConverter_.reset();
  liveConverted_ = 0;
  loudness_.reset();
}

void AudioEngine::render(const platform::AudioBlock& block) {
  const std::size_t n = block.frames;
  if (n == 0 || block.channels.empty()) return;
  if (renderBufferCapacity_ < n) {
    renderBufferCapacity_ = 2 * n;
    renderBuffer_.assign(renderBufferCapacity_, 0.0f);
  }
  // Without a channel choice every device channel arrives: mixed to mono as the sound server would.
  float* mono = renderBuffer_.data();
  const auto channels = block.channels.size();
  if (channels == 1) {
    std::copy_n(block.channels[0], n, mono);
  } else {
    const float scale = 1.0f / static_cast<float>(channels);
    for (std::size_t i = 0; i < n; ++i) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += block.channels[c][i];
      mono[i] = sum * scale;
    }
  }
  const std::span<const float> samples(mono, n);

  std::lock_guard lock(mutex_);
  if (state_ != State::warm) return;
  if (preBufferCapacity_ >= 1) {
    for (float sample : samples) preBuffer_[static_cast<std::size_t>(preBufferWriteIndex_++ % preBufferCapacity_)] = sample;
  }
  if (!activePipelines_.empty()) {
    std::vector<float> converted;
    if (liveConverter_) {
      liveConverter_->convert(samples, converted);
      liveConverted_ += static_cast<std::int64_t>(n);
    } else {
      converted.assign(samples.begin(), samples.end());
    }
    const SampleArray array(std::move(converted));
    for (auto& [id, pipeline] : activePipelines_) {
      pipeline->send(array);  // dropped by a finished channel; still counted as offered
      deliveredSamples_[id] += static_cast<std::int64_t>(array.size());
    }
  }
  if (loudness_.sampleRate() != nativeSampleRate_ && nativeSampleRate_ > 0) loudness_ = MomentaryLoudness(nativeSampleRate_);
  loudness_.process(samples);
}

std::int64_t AudioEngine::gridStep() const {
  // Native samples between instants that fall on the 16 kHz grid (3 at 48 kHz, 441 at 44.1 kHz).
  // Starting the pre-roll there puts its converter's output on the live stream's grid.
  const double rate = nativeSampleRate_;
  if (rate != std::floor(rate) || rate > 1e9) return 1;
  const auto whole = static_cast<std::int64_t>(rate);
  const std::int64_t step = whole / std::gcd(whole, std::int64_t{16000});
  return 2 * step <= preBufferCapacity_ ? step : 1;
}

std::vector<float> AudioEngine::unrollPreRoll() const {
  const std::int64_t w = preBufferWriteIndex_, c = preBufferCapacity_;
  if (c < 1 || w == 0) return {};
  const std::int64_t g = gridStep();
  const std::int64_t start = w > c ? (w - c + g - 1) / g * g : 0;
  std::vector<float> ring;
  ring.reserve(static_cast<std::size_t>(w - start));
  for (std::int64_t i = start; i < w; ++i) ring.push_back(preBuffer_[static_cast<std::size_t>(i % c)]);
  return ring;
}

std::vector<float> AudioEngine::convertPreRoll(std::unique_ptr<AlignedConverter> fresh) {
  if (state_ != State::warm) return {};
  if (nativeSampleRate_ == outputRate) return unrollPreRoll();
  if (!fresh || fresh->sourceRate() != nativeSampleRate_) fresh = std::make_unique<AlignedConverter>(nativeSampleRate_);
  std::vector<float> preRoll;
  fresh->convert(unrollPreRoll(), preRoll);
  // A live converter that missed blocks (nobody was registered) is replaced by this one, which now
  // stands exactly where the ring ends.
  if (!liveIsCurrent()) {
    liveConverter_ = std::move(fresh);
    liveConverted_ = preBufferWriteIndex_;
  }
  return preRoll;
}

bool AudioEngine::liveIsCurrent() const {
  return nativeSampleRate_ == outputRate || (liveConverter_ && liveConverted_ == preBufferWriteIndex_);
}

void AudioEngine::startCapture(const platform::Uuid& id, std::shared_ptr<SamplePipeline> pipeline) {
  // The pre-roll's own converter is built outside the engine lock (it measures its filter first).
  double rate;
  {
    std::lock_guard lock(mutex_);
    rate = nativeSampleRate_;
  }
  std::unique_ptr<AlignedConverter> converter;
  if (rate > 0 && rate != outputRate) converter = std::make_unique<AlignedConverter>(rate);

  std::lock_guard lock(mutex_);
  if (pipeline->finished()) return;
  auto preRoll = convertPreRoll(std::move(converter));
  const auto sent = static_cast<std::int64_t>(preRoll.size());
  if (!preRoll.empty()) pipeline->send(SampleArray(std::move(preRoll)));
  activePipelines_[id] = std::move(pipeline);
  deliveredSamples_[id] = sent;
}

void AudioEngine::stopCapture(const platform::Uuid& id) {
  std::shared_ptr<SamplePipeline> removed;
  {
    std::lock_guard lock(mutex_);
    if (auto it = activePipelines_.find(id); it != activePipelines_.end()) {
      removed = std::move(it->second);
      activePipelines_.erase(it);
    }
    deliveredSamples_.erase(id);
  }
  if (removed) removed->finish();
}

AudioEngine::CaptureHandoffResult AudioEngine::handOffCapture(const platform::Uuid& predecessorID, SamplePipeline& drained,
                                                              const std::vector<SampleArray>& carry,
                                                              CaptureHandoff& handoff) {
  CaptureHandoffResult result;
  std::shared_ptr<SamplePipeline> removed;
  {
    std::lock_guard lock(mutex_);
    if (auto it = activePipelines_.find(predecessorID); it != activePipelines_.end()) {
      removed = std::move(it->second);
      activePipelines_.erase(it);
    }
    if (auto it = deliveredSamples_.find(predecessorID); it != deliveredSamples_.end()) {
      result.deliveredToPredecessor = it->second;
      deliveredSamples_.erase(it);
    }
    const auto late = drained.drain();
    for (const auto& array : carry) result.carriedSamples += static_cast<std::int64_t>(array.size());
    for (const auto& array : late) result.lateSamples += static_cast<std::int64_t>(array.size());
    if (!handoff.pipeline->finished()) {
      const std::int64_t moved = result.carriedSamples + result.lateSamples;
      handoff.record({moved, static_cast<std::uint64_t>(uptime_.now().time_since_epoch().count())});
      for (const auto& array : carry) handoff.pipeline->send(array);
      for (const auto& array : late) handoff.pipeline->send(array);
      // Live blocks continue from the predecessor's; when nobody was fed, from where the ring ends.
      if (!liveIsCurrent()) convertPreRoll(nullptr);
      activePipelines_[handoff.sessionID] = handoff.pipeline;
      deliveredSamples_[handoff.sessionID] = moved;
      result.nextRegistered = true;
    }
  }
  if (removed) removed->finish();
  drained.finish();
  return result;
}

AudioEngine::State AudioEngine::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

int AudioEngine::directWarmUps() const {
  std::lock_guard lock(mutex_);
  return directWarmUps_;
}

double AudioEngine::nativeSampleRate() const {
  std::lock_guard lock(mutex_);
  return nativeSampleRate_;
}

std::int64_t AudioEngine::capturedFrames() const {
  std::lock_guard lock(mutex_);
  return preBufferWriteIndex_;
}

float AudioEngine::loudness() const {
  std::lock_guard lock(mutex_);
  return loudness_.lufs();
}

void AudioEngine::setSelectedDeviceUIDStorage(std::optional<std::string> uid) {
  std::lock_guard lock(mutex_);
  selectedDeviceUIDStorage_ = std::move(uid);
}

void AudioEngine::setSelectedChannelStorage(std::optional<int> channel) {
  std::lock_guard lock(mutex_);
  selectedChannelStorage_ = channel;
}

}  // namespace tamsel::app::capture
