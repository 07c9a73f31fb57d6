#include "player/stats/system_probe.h"

#include <sys/resource.h>
#include <sys/utsname.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include "platform/os/cpu_name.h"
#include "platform/os/os_release.h"
#include "platform/os/resident_footprint.h"
#include "platform/session/power_profile.h"
#include "player/captions/thermal_state.h"

namespace tamsel::player {
namespace {

std::optional<std::string> readFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line, without trailing blanks; none when empty or unreadable.
std::optional<std::string> readLine(const std::filesystem::path& file) {
  auto text = readFile(file);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return line;
}

std::filesystem::path under(const std::filesystem::path& root, std::string_view path) {
  return root / std::filesystem::path(path).relative_path();
}

// "Vendor Product"; the vendor alone is left out (it names nothing).
std::optional<std::string> machineModel(const std::filesystem::path& root) {
  auto product = readLine(under(root, "/sys/class/dmi/id/product_name"));
  if (!product) return std::nullopt;
  auto vendor = readLine(under(root, "/sys/class/dmi/id/sys_vendor"));
  return vendor && !product->starts_with(*vendor) ? *vendor + " " + *product : *product;
}

std::optional<std::string> processorName(const std::filesystem::path& root) {
  auto text = readFile(under(root, "/proc/cpuinfo"));
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto name = line.substr(colon + 1);
    name.erase(0, name.find_first_not_of(" \t"));
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

std::uint64_t memoryTotal(const std::filesystem::path& root) {
  auto text = readFile(under(root, "/proc/meminfo"));
  if (!text) return 0;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("MemTotal:")) continue;
    std::istringstream fields(line.substr(9));
    std::uint64_t kilobytes = 0;
    if (fields >> kilobytes) return kilobytes * 1024;
  }
  return 0;
}

std::string operatingSystem(const std::filesystem::path& root) {
  std::optional<std::string> name;
  if (auto text = readFile(under(root, "/etc/os-release"))) name = platform::osReleasePrettyName(*text);
  if (!name)
    if (auto text = readFile(under(root, "/usr/lib/os-release"))) name = platform::osReleasePrettyName(*text);
  std::string os = name.value_or("Linux");
  if (root == "/") {
    utsname machine{};
    if (uname(&machine) == 0) os += std::string(" · kernel ") + machine.release;
  }
  return os;
}

std::optional<std::string> programName() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || exe.filename().empty()) return std::nullopt;
  return exe.filename().string();
}

struct Application {
  std::mutex lock;
  std::optional<std::string> name, version, build, bundleID;
  bool named = false;
};
Application& application() {
  static Application shared;
  return shared;
}

// -1 unknown, else 0 (false) or 1 (true).
std::atomic<int> lowPower{-1};

}  // namespace

void SystemProbe::setApplication(std::optional<std::string> name, std::optional<std::string> version,
                                 std::optional<std::string> build, std::optional<std::string> bundleID) {
  auto& app = application();
  std::lock_guard hold(app.lock);
  app.name = std::move(name);
  app.version = std::move(version);
  app.build = std::move(build);
  app.bundleID = std::move(bundleID);
  app.named = true;
}

SystemProbe::Identity SystemProbe::readIdentity(const std::filesystem::path& root) {
  Identity identity;
  {
    auto& app = application();
    std::lock_guard hold(app.lock);
    identity.appName = app.named ? app.name : programName();
    identity.appVersion = app.version;
    identity.appBuild = app.build;
    identity.bundleID = app.bundleID;
  }
  identity.os = operatingSystem(root);
  identity.model = machineModel(root);
  identity.chip = root == "/" ? std::optional(platform::cpuModelName()) : processorName(root);
  if (identity.chip == "unknown CPU") identity.chip.reset();
  identity.memoryBytes = memoryTotal(root);
  const char* info = av_version_info();
  identity.ffmpeg = info != nullptr ? info : "unknown";
  identity.libavformat = version(avformat_version());
  identity.libavcodec = version(avcodec_version());
  const char* license = avformat_license();
  identity.ffmpegLicense = license != nullptr ? license : "unknown";
  return identity;
}

const SystemProbe::Identity& SystemProbe::identity() {
  static const Identity shared = readIdentity("/");
  return shared;
}

std::string SystemProbe::thermal(int state) {
  switch (state) {
    case 0: return "nominal";
    case 1: return "fair";
    case 2: return "serious";
    case 3: return "critical";
    default: return "unknown";
  }
}

int SystemProbe::thermalState(const std::filesystem::path& root) {
  const auto zones = under(root, "/sys/class/thermal");
  bool readable = false;
  std::error_code error;
  for (const auto& zone : std::filesystem::directory_iterator(zones, error)) {
    if (!zone.path().filename().string().starts_with("thermal_zone")) continue;
    std::ifstream in(zone.path() / "temp");
    long long temperature = 0;
    if (in >> temperature) {
      readable = true;
      break;
    }
  }
  if (!readable) return -1;
  return static_cast<int>(readThermalState(zones));
}

std::optional<std::uint64_t> SystemProbe::footprint(const std::filesystem::path& root) {
  auto text = readFile(under(root, "/proc/self/smaps_rollup"));
  if (!text) return std::nullopt;
  return platform::residentFootprint(*text);
}

double SystemProbe::cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1'000'000) +
         (static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1'000'000);
}

std::optional<SystemProbe::AudioOutput> SystemProbe::audioOutput(platform::AudioOutput* output) {
  if (output == nullptr) return std::nullopt;
  auto device = output->defaultDevice();
  if (!device || device->name.empty()) return std::nullopt;
  if (!device->sampleRate || !(*device->sampleRate > 0)) {
    device->sampleRate.reset();
    device->latency.reset();
  }
  return device;
}

std::optional<bool> SystemProbe::lowPowerModeOf(const std::optional<std::string>& profile) {
  if (!profile) return std::nullopt;
  return *profile == "power-saver";
}

void SystemProbe::refreshLowPowerMode(const platform::session::SystemBus* bus) {
  const auto mode = lowPowerModeOf(platform::session::activePowerProfile(bus));
  lowPower.store(mode ? static_cast<int>(*mode) : -1);
}

std::optional<bool> SystemProbe::lowPowerMode() {
  const int mode = lowPower.load();
  if (mode < 0) return std::nullopt;
  return mode == 1;
}

std::string SystemProbe::version(unsigned packed) {
  return std::to_string(packed >> 16) + "." + std::to_string((packed >> 8) & 0xFF) + "." + std::to_string(packed & 0xFF);
}

}  // namespace tamsel::player
