#pragma once
// The input devices as the application lists them: every input of the sound server with at least
// one channel, the default first, then by name (ICU collation, case-insensitive, stable), each with
// its uid, server index and channel count. The listing follows the server: on each change of the
// device list or the default (reported on the queue "org.tamsel.audio.catalog") the snapshot is
// replaced and "org.tamsel.audio.devicesChanged" is posted through the notification centre, whose
// observers get it on their own queue (the main queue).
//
// Threads: any thread reads; `State::mutex` guards the snapshot, and a change notice is posted
// under it, so that none is posted once the destructor has returned. The notification centre
// outlives the catalog.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_device/audio_device_catalog.h"
#include "platform/session/notification_center.h"

namespace tamsel::app::capture {

struct AudioInputDeviceInfo {
  std::string uid;   // persistent: the source's name
  std::string name;  // the uid when the server gives no description
  bool isDefault = false;
  std::uint32_t transportType = 0;  // 'bltn', 'usb ', 'thun', 'blue', 'virt' (platform::audio_transport), 0 unknown
  std::optional<std::string> modelUID;
  std::optional<std::string> manufacturer;
  bool operator==(const AudioInputDeviceInfo&) const = default;
};

class DeviceCatalog {
 public:
  struct Entry {
    AudioInputDeviceInfo info;
    std::uint32_t id = 0;  // the server's index
    int channels = 1;      // input channels, at least 1
    bool operator==(const Entry&) const = default;
  };
  struct Snapshot {
    std::vector<Entry> entries;
    std::optional<std::string> defaultUID;
    bool operator==(const Snapshot&) const = default;
  };

  static constexpr std::string_view didChange = "org.tamsel.audio.devicesChanged";

  DeviceCatalog(platform::AudioDeviceCatalog& devices, platform::session::NotificationCenter& notifications);
  ~DeviceCatalog();
  DeviceCatalog(const DeviceCatalog&) = delete;
  DeviceCatalog& operator=(const DeviceCatalog&) = delete;

  Snapshot snapshot() const;
  // The first entry with `uid`.
  std::optional<Entry> entry(std::string_view uid) const;
  // The entries' device records, in catalog order.
  std::vector<AudioInputDeviceInfo> inputDevices() const;
  // The devices behind the listing (capture streams are opened there).
  platform::AudioDeviceCatalog& devices() const { return devices_; }

  // The application's listing of a server listing: devices without input channels dropped, sorted.
  static Snapshot readInputDevices(const platform::AudioDeviceList& list);

 private:
  struct State;
  platform::AudioDeviceCatalog& devices_;
  std::shared_ptr<State> state_;  // shared with change handlers that may still be queued
  platform::AudioDeviceCatalog::ObserverID observer_ = 0;
};

}  // namespace tamsel::app::capture
