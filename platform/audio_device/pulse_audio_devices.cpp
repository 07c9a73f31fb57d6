#include "platform/audio_device/pulse_audio_devices.h"

#include <pulse/pulseaudio.h>

#include "platform/audio_device/pulse_capture_stream.h"

namespace tamsel::platform {

namespace {

std::optional<std::string> property(const pa_proplist* properties, const char* key) {
  const char* value = pa_proplist_gets(properties, key);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

AudioDevice deviceOf(const pa_source_info& source) {
  AudioDevice device;
  device.uid = source.name;
  device.index = source.index;
  device.name = source.description != nullptr && *source.description != '\0' ? source.description : source.name;
  device.manufacturer = property(source.proplist, PA_PROP_DEVICE_VENDOR_NAME);
  const auto vendorID = property(source.proplist, PA_PROP_DEVICE_VENDOR_ID);
  const auto productID = property(source.proplist, PA_PROP_DEVICE_PRODUCT_ID);
  device.modelUID = vendorID && productID ? std::optional<std::string>(*vendorID + ":" + *productID)
                                          : property(source.proplist, PA_PROP_DEVICE_PRODUCT_NAME);
  device.bus = property(source.proplist, PA_PROP_DEVICE_BUS);
  device.formFactor = property(source.proplist, PA_PROP_DEVICE_FORM_FACTOR);
  device.transportType = transportTypeFor(device.bus, device.formFactor);
  device.inputChannels = source.sample_spec.channels;
  device.nominalSampleRate = source.sample_spec.rate;
  device.isAlive = source.state != PA_SOURCE_INVALID_STATE;
  device.iconName = property(source.proplist, PA_PROP_DEVICE_ICON_NAME);
  device.isRunning = source.state == PA_SOURCE_RUNNING;
  device.isSuspended = source.state == PA_SOURCE_SUSPENDED;
  device.latencyFrames = static_cast<std::uint32_t>(static_cast<double>(source.latency) * source.sample_spec.rate / 1e6);
  return device;
}

}  // namespace

// One round of reading: the server's default source, then every source; published at the list's end.
struct PulseAudioDevices::Refresh {
  PulseAudioDevices* devices;
  std::optional<std::string> defaultSource;
  AudioDeviceList list;
  pa_operation* server = nullptr;   // both held until the round goes
  pa_operation* sources = nullptr;
  ~Refresh() {
    if (server != nullptr) pa_operation_unref(server);
    if (sources != nullptr) pa_operation_unref(sources);
  }
};

PulseAudioDevices::PulseAudioDevices(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}

std::expected<std::unique_ptr<PulseAudioDevices>, AudioError> PulseAudioDevices::create(
    std::shared_ptr<PulseConnection> connection) {
  std::unique_ptr<PulseAudioDevices> devices(new PulseAudioDevices(connection));
  auto* self = devices.get();
  // The server's going cancels the reads under way without answering them.
  devices->deathListener_ = connection->onDeath([self] {
    for (auto* round : self->pending_) delete round;
    self->pending_.clear();
    self->publish({});
  });
  PulseConnection::Lock lock(*connection);
  pa_context_set_subscribe_callback(
      connection->context(),
      [](pa_context*, pa_subscription_event_type_t, std::uint32_t, void* self) {
        static_cast<PulseAudioDevices*>(self)->refresh();
      },
      self);
  if (pa_operation* subscribing = pa_context_subscribe(
          connection->context(), static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
          nullptr, nullptr)) {
    pa_operation_unref(subscribing);
  }
  self->refresh();
  if (!connection->wait([self] {
        std::lock_guard guard(self->mutex_);
        return self->published_;
      })) {
    return std::unexpected(AudioError{"list the inputs of PulseAudio at " + connection->server().address,
                                      connection->alive() ? "no answer in time" : connection->lastError()});
  }
  return devices;
}

PulseAudioDevices::~PulseAudioDevices() {
  PulseConnection::Lock lock(*connection_);
  connection_->removeDeathListener(deathListener_);
  pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
  // Reads still under way must not call back into this object.
  refreshesCancelled();
}

void PulseAudioDevices::refresh() {
  auto* round = new Refresh{this, std::nullopt, {}};
  pa_operation* server = pa_context_get_server_info(
      connection_->context(),
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* round = static_cast<Refresh*>(data);
        if (info != nullptr && info->default_source_name != nullptr) round->defaultSource = info->default_source_name;
      },
      round);
  pa_operation* sources = pa_context_get_source_info_list(
      connection_->context(),
      [](pa_context*, const pa_source_info* source, int eol, void* data) {
        auto* round = static_cast<Refresh*>(data);
        if (eol == 0 && source != nullptr) {
          if (source->monitor_of_sink == PA_INVALID_INDEX) round->list.devices.push_back(deviceOf(*source));
          return;
        }
        round->devices->pending_.erase(round);
        // A refused read (eol < 0) keeps the list as it was.
        if (eol > 0) {
          if (round->defaultSource && round->list.find(*round->defaultSource) != nullptr) {
            round->list.defaultUID = round->defaultSource;
            for (auto& device : round->list.devices) device.isDefault = device.uid == *round->defaultSource;
          }
          round->devices->publish(std::move(round->list));
        }
        delete round;
      },
      round);
  round->server = server;
  round->sources = sources;
  if (sources == nullptr) {
    if (server != nullptr) pa_operation_cancel(server);
    delete round;
  } else {
    pending_.insert(round);
  }
}

void PulseAudioDevices::refreshesCancelled() {
  // A cancelled read never calls back, so its round goes here: one left to a callback that never
  // came (the connection closing first) would never go.
  for (auto* round : pending_) {
    for (pa_operation* operation : {round->server, round->sources}) {
      if (operation != nullptr && pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
    }
    delete round;
  }
  pending_.clear();
}

void PulseAudioDevices::publish(AudioDeviceList list) {
  {
    std::lock_guard guard(mutex_);
    devices_ = std::move(list);
    published_ = true;
  }
  connection_->signal();
  notifier_.notify();
}

AudioDeviceList PulseAudioDevices::devices() const {
  std::lock_guard guard(mutex_);
  return devices_;
}

std::expected<std::unique_ptr<AudioCaptureStream>, AudioError> PulseAudioDevices::openCapture(const std::string& uid,
                                                                                             CaptureOptions options,
                                                                                             CaptureCallbacks callbacks) {
  auto device = captureDevice(devices(), uid, options);
  if (!device) return std::unexpected(device.error());
  return std::make_unique<PulseCaptureStream>(connection_, uid, AudioFormat{device->nominalSampleRate, device->inputChannels},
                                              options, std::move(callbacks));
}

}  // namespace tamsel::platform
