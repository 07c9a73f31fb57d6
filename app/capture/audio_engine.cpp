#include "app/capture/audio_engine.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <future>
#include <numbers>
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

AudioEngineError layerError(const platform::AudioError& error) { return AudioEngineError::fromLayer(error); }

// A level on the meters' 60 dB scale: 20·log10(rms) within -60…0; no signal is the floor.
float levelDb(float rms) {
  if (!(rms > 0)) return -60.0f;
  return std::clamp(20.0f * std::log10(rms), -60.0f, 0.0f);
}

// One smoothing step of a dB value over `t` seconds: 10 ms rising, 300 ms falling.
void smooth(float& smoothed, float target, float t) {
  const float tau = smoothed < target ? 0.01f : 0.3f;
  smoothed += (target - smoothed) * (1.0f - std::exp(-t / tau));
}

float scaled(float db) { return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f); }

}  // namespace

AudioEngine::AudioEngine(DeviceCatalog& catalog, platform::AudioOutput& output, std::function<void(std::string_view)> log,
                         platform::Clock& uptime)
    : catalog_(catalog), output_(output), log_(std::move(log)), uptime_(uptime) {}

AudioEngine::~AudioEngine() {
  // Jobs already queued hold this engine: the last of them must have run.
  std::promise<void> drained;
  policyQueue_.async([&drained] { drained.set_value(); });
  drained.get_future().wait();
  std::unique_ptr<platform::PlaybackStream> echo;
  {
    std::lock_guard lock(mutex_);
    echo = std::move(echoStream_);
    echoEnabled_ = false;
  }
  if (echo) echo->stop();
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
  const auto list = catalog_.devices().snapshot();
  const platform::AudioDevice* device = chosenUID ? list.find(*chosenUID) : nullptr;
  if (device != nullptr) {
    log_("AUDIO: Using device " + device->name + " (" + device->uid + ")");
  } else {
    device = list.defaultUID ? list.find(*list.defaultUID) : nullptr;
    log_("AUDIO: Using system default input " + (device ? device->name + " (" + device->uid + ")" : std::string("(none)")));
    if (device == nullptr) return fail(AudioEngineError::noMicrophone());
  }
  log_("AUDIO: Device format: " + formatRate(device->nominalSampleRate) + " Hz, " +
       std::to_string(device->inputChannels) + " ch, 32 bit");
  if (!(device->nominalSampleRate > 0)) return fail(AudioEngineError::noMicrophone());

  const platform::CaptureCallbacks callbacks{[this](const platform::AudioBlock& block) { render(block); },
                                             [](std::optional<platform::AudioError>) {}};
  platform::CaptureOptions options;
  if (chosenChannel && *chosenChannel >= 1 && device->inputChannels >= *chosenChannel) options.channel = chosenChannel;
  auto stream = catalog_.devices().openCapture(device->uid, options, callbacks);
  if (options.channel) {
    // A channel that cannot be taken alone only logs: capture goes on with every channel mixed.
    log_("AUDIO: Taking input " + std::to_string(*options.channel) + " of " + std::to_string(device->inputChannels) +
         (stream ? "" : " FAILED (" + stream.error().description() + ")"));
    if (!stream) stream = catalog_.devices().openCapture(device->uid, {}, callbacks);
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
  resetMeters();
}

void AudioEngine::resetMeters() {
  currentLevel_ = 0;
  meterPeak_ = 0;
  frequencyLowPass_ = 0;
  frequencyUpperPass_ = 0;
  std::fill(std::begin(smoothedFrequencyDb_), std::end(smoothedFrequencyDb_), -60.0f);
  frequencyLevels_ = {};
  smoothedDb_ = -60;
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
  block.mixToMono(mono);
  const std::span<const float> samples(mono, n);

  std::lock_guard lock(mutex_);
  if (state_ != State::warm) return;
  if (preBufferCapacity_ >= 1) {
    for (float sample : samples) preBuffer_[static_cast<std::size_t>(preBufferWriteIndex_++ % preBufferCapacity_)] = sample;
  }
  if (!activePipelines_.empty() || echoEnabled_) {
    std::vector<float> converted;
    if (liveConverter_) {
      liveConverter_->convert(samples, converted);
      liveConverted_ += static_cast<std::int64_t>(n);
    } else {
      converted.assign(samples.begin(), samples.end());
    }
    if (echoEnabled_) feedEcho(converted);
    if (!activePipelines_.empty()) {
      const SampleArray array(std::move(converted));
      for (auto& [id, pipeline] : activePipelines_) {
        pipeline->send(array);  // dropped by a finished channel; still counted as offered
        deliveredSamples_[id] += static_cast<std::int64_t>(array.size());
      }
    }
  }
  meter(samples);
}

void AudioEngine::meter(std::span<const float> x) {
  const auto n = x.size();
  const float rate = static_cast<float>(nativeSampleRate_);
  float peak = 0, squares = 0;
  for (float sample : x) {
    peak = std::max(peak, std::abs(sample));
    squares += sample * sample;
  }
  meterPeak_ = std::max(meterPeak_, peak);
  if (loudness_.sampleRate() != nativeSampleRate_ && nativeSampleRate_ > 0) loudness_ = MomentaryLoudness(nativeSampleRate_);
  loudness_.process(x);
  if (!(rate > 0)) return;

  const float count = n > 0 ? static_cast<float>(n) : 1.0f;
  const float t = static_cast<float>(n) / rate;
  smooth(smoothedDb_, levelDb(n > 0 ? std::sqrt(squares / count) : 0.0f), t);
  currentLevel_ = scaled(smoothedDb_);

  // Two one-pole low-passes split the block at 350 Hz and 2.5 kHz; their states carry over.
  const float twoPi = 2.0f * std::numbers::pi_v<float>;
  const float a = 1.0f - std::exp(-twoPi * 350.0f / rate);
  const float b = 1.0f - std::exp(-twoPi * 2500.0f / rate);
  float low = frequencyLowPass_, upper = frequencyUpperPass_;
  float sumLow = 0, sumMid = 0, sumHigh = 0;
  for (float sample : x) {
    low += a * (sample - low);
    upper += b * (sample - upper);
    sumLow += low * low;
    sumMid += (upper - low) * (upper - low);
    sumHigh += (sample - upper) * (sample - upper);
  }
  frequencyLowPass_ = low;
  frequencyUpperPass_ = upper;
  const float bands[3] = {std::sqrt(sumLow / count), 1.35f * std::sqrt(sumMid / count), 2.0f * std::sqrt(sumHigh / count)};
  float published[3];
  for (int i = 0; i < 3; ++i) {
    smooth(smoothedFrequencyDb_[i], levelDb(bands[i]), t);
    published[i] = scaled(smoothedFrequencyDb_[i]);
  }
  frequencyLevels_ = {published[0], published[1], published[2]};
}

void AudioEngine::feedEcho(std::span<const float> samples) {
  if (!echoEnabled_ || !echoStream_ || echoDelayBuffer_.size() != echoDelaySamples) return;
  const auto ring = static_cast<std::int64_t>(echoDelaySamples);
  for (float sample : samples) echoDelayBuffer_[static_cast<std::size_t>(echoDelayWriteIdx_++ % ring)] = sample;
  // The first second only fills the ring; after it each block takes out the oldest samples it holds.
  if (echoDelayWriteIdx_ >= ring) {
    for (std::size_t i = 0; i < samples.size(); ++i)
      echoAccum_.push_back(echoDelayBuffer_[static_cast<std::size_t>((echoDelayWriteIdx_ + static_cast<std::int64_t>(i)) % ring)]);
  }
  if (echoAccum_.size() >= echoScheduleSize) {
    (void)echoStream_->write(echoAccum_);  // a refused write drops what it held
    echoAccum_.clear();
  }
}

void AudioEngine::startEcho() {
  {
    std::lock_guard lock(mutex_);
    if (echoEnabled_) return;
  }
  log_("AUDIO: Starting echo monitoring");
  auto stream = output_.openStream({outputRate, 1}, "Echo");
  if (!stream) {
    log_("AUDIO: Echo engine failed: " + stream.error().description());
    return;
  }
  std::unique_ptr<platform::PlaybackStream> loser;  // a start that lost a race with another
  {
    std::lock_guard lock(mutex_);
    if (echoEnabled_) {
      loser = std::move(*stream);
    } else {
      echoStream_ = std::move(*stream);
      echoDelayBuffer_.assign(echoDelaySamples, 0.0f);
      echoDelayWriteIdx_ = 0;
      echoAccum_.clear();
      echoAccum_.reserve(2 * echoScheduleSize);  // a block never pushes it past twice the trigger
      echoEnabled_ = true;
    }
  }
  if (loser) loser->stop();
}

void AudioEngine::stopEcho() {
  log_("AUDIO: Stopping echo monitoring");
  std::unique_ptr<platform::PlaybackStream> stream;
  {
    std::lock_guard lock(mutex_);
    echoEnabled_ = false;
    stream = std::move(echoStream_);
    echoDelayBuffer_ = {};
    echoAccum_ = {};
    echoDelayWriteIdx_ = 0;
  }
  if (stream) stream->stop();
}

bool AudioEngine::echoEnabled() const {
  std::lock_guard lock(mutex_);
  return echoEnabled_;
}

AudioEngine::MeterReading AudioEngine::takeMeterReading() {
  std::lock_guard lock(mutex_);
  if (state_ != State::warm) return {0, 0, -70};
  MeterReading reading{currentLevel_, meterPeak_, loudness_.lufs()};
  meterPeak_ = 0;
  return reading;
}

float AudioEngine::currentLevel() const {
  std::lock_guard lock(mutex_);
  return currentLevel_;
}

AudioFrequencyLevels AudioEngine::frequencyLevels() const {
  std::lock_guard lock(mutex_);
  return frequencyLevels_;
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

std::size_t AudioEngine::registeredCaptureCount() const {
  std::lock_guard lock(mutex_);
  return activePipelines_.size();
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

AudioEngine::DeviceChoice AudioEngine::selectedDevice() const {
  std::lock_guard lock(mutex_);
  return DeviceChoice{selectedDeviceUIDStorage_, selectedChannelStorage_, false};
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

namespace tamsel::app::capture {

bool AudioEngine::configureDevice(const std::optional<std::string>& uid, std::optional<int> channel) {
  if (uid && !catalog_.entry(*uid)) return false;
  std::lock_guard lock(mutex_);
  selectedDeviceUIDStorage_ = uid;
  selectedChannelStorage_ = channel;
  return true;
}

std::optional<std::string> AudioEngine::activeInputDeviceUID() const {
  std::optional<std::string> selected;
  {
    std::lock_guard lock(mutex_);
    selected = selectedDeviceUIDStorage_;
  }
  if (selected && catalog_.entry(*selected)) return selected;
  return catalog_.snapshot().defaultUID;
}

std::optional<AudioEngine::DeviceChoice> AudioEngine::pendingDevice() const {
  std::lock_guard lifecycle(lifecycle_);
  return pendingDevice_;
}

void AudioEngine::applyPolicy(std::optional<DeviceChoice> device, std::optional<bool> warm, int ticket,
                              std::function<void()> done) {
  policyQueue_.async([this, device = std::move(device), warm, ticket, done = std::move(done)] {
    runPolicy(device, warm, ticket);
    if (done) done();
  });
}

void AudioEngine::runPolicy(std::optional<DeviceChoice> device, std::optional<bool> warm, int ticket) {
  std::lock_guard lifecycle(lifecycle_);
  bool current, inUse;
  {
    std::lock_guard lock(mutex_);
    current = ticket == directWarmUps_;
    inUse = !activePipelines_.empty();
  }
  if (!current || inUse) {
    // A capture user opened the input after the caller decided: its device request waits.
    if (device) pendingDevice_ = std::move(device);
    log_("AUDIO: policy skipped: the microphone is in use");
    return;
  }
  std::optional<DeviceChoice> choice = device ? std::move(device) : std::move(pendingDevice_);
  pendingDevice_.reset();
  const bool wasWarm = choice ? switchDevice(*choice) : false;
  const bool target = warm.value_or(wasWarm);
  const bool isWarm = state() == State::warm;
  if (target && !isWarm) {
    if (auto started = startUnit(); !started)
      log_("AUDIO: could not keep the input open: " + started.error().caseText());
  } else if (warm == false && isWarm) {
    coolDown();
  }
}

bool AudioEngine::switchDevice(const DeviceChoice& choice) {
  if (!choice.force) {
    std::lock_guard lock(mutex_);
    if (choice.uid == selectedDeviceUIDStorage_ && choice.channel == selectedChannelStorage_) return false;
  }
  const auto began = uptime_.now();
  const bool wasWarm = state() == State::warm;
  if (wasWarm) coolDown();
  const std::string uidText = choice.uid.value_or("system-default");
  if (configureDevice(choice.uid, choice.channel)) {
    const double ms = std::chrono::duration<double, std::milli>(uptime_.now() - began).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.0f", ms);
    log_("AUDIO: selected " + uidText + " input=" + (choice.channel ? std::to_string(*choice.channel) : "mono") + " in " +
         took + " ms (policy queue)");
  } else {
    log_("AUDIO: could not select input device " + uidText);
  }
  return wasWarm;
}

}  // namespace tamsel::app::capture
