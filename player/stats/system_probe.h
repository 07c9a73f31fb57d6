#pragma once
// Facts about this process, the machine and the linked FFmpeg for the playback statistics. Linux
// forms: machine identity from /sys/class/dmi/id, the system's name from os-release, the processor
// from /proc/cpuinfo, the footprint from smaps_rollup (platform::residentFootprint), CPU time from
// getrusage, the thermal state from /sys/class/thermal, low-power mode from power-profiles-daemon's
// active profile, the default output from PulseAudio through platform/audio_output.
//
// Every probe reports what it cannot read as absent ("unknown" for the thermal text), never as an
// error. Reads of /sys, /proc and /etc start at a root folder: "/" on a machine, a fake tree in tests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/audio_output/audio_output.h"

namespace tamsel::platform::session {
class SystemBus;
}

namespace tamsel::player {

struct SystemProbe {
  struct Identity {
    std::optional<std::string> appName{};
    std::optional<std::string> appVersion{};
    std::optional<std::string> appBuild{};
    std::optional<std::string> bundleID{};
    std::string os{};                     // os-release's PRETTY_NAME and the kernel release
    std::optional<std::string> model{};   // DMI vendor and product
    std::optional<std::string> chip{};    // the processor's model name
    std::uint64_t memoryBytes = 0;        // MemTotal
    std::string ffmpeg{};                 // av_version_info
    std::string libavformat{};            // major.minor.micro
    std::string libavcodec{};
    std::string ffmpegLicense{};          // avformat_license
    bool operator==(const Identity&) const = default;
  };
  using AudioOutput = platform::OutputDevice;

  // The process's identity, read once (from "/") on first use, from any thread.
  static const Identity& identity();
  // The same read under another root (tests). The application's name is the program's file name;
  // its version, build and bundle identifier come from the host (setApplication) or stay absent.
  static Identity readIdentity(const std::filesystem::path& root);
  // What the host names itself before the first sample (the identity is cached after).
  static void setApplication(std::optional<std::string> name, std::optional<std::string> version,
                             std::optional<std::string> build, std::optional<std::string> bundleID);

  // 0 "nominal", 1 "fair", 2 "serious", 3 "critical", anything else "unknown".
  static std::string thermal(int state);
  // The hottest zone's state against its trip points; -1 when no zone has a readable temperature.
  static int thermalState(const std::filesystem::path& root = "/");

  // Resident pages less shared ones; none when smaps_rollup cannot be read.
  static std::optional<std::uint64_t> footprint(const std::filesystem::path& root = "/");
  // User plus system CPU seconds of the whole process.
  static double cpuSeconds();
  // The default output device of `output`; none without an output or a default device.
  static std::optional<AudioOutput> audioOutput(platform::AudioOutput* output);

  // Whether power-profiles-daemon runs "power-saver"; none when it does not answer. The last
  // reading is kept: refreshLowPowerMode asks the bus (blocking, off the main thread), lowPowerMode
  // returns what it found.
  static void refreshLowPowerMode(const platform::session::SystemBus* bus);
  static std::optional<bool> lowPowerMode();
  static std::optional<bool> lowPowerModeOf(const std::optional<std::string>& profile);

  // FFmpeg's packing: (v >> 16).((v >> 8) & 0xFF).(v & 0xFF).
  static std::string version(unsigned packed);
};

}  // namespace tamsel::player
