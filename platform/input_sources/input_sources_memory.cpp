#include "platform/input_sources/input_sources_memory.h"

#include "platform/sim/sim_desk_paths.h"

namespace tamsel::platform::input_sources {

InputSourcesMemory::InputSourcesMemory(sim::DeskWorld& world, session::NotificationCenter& center)
    : InputSources(center), world_(world), listener_(world.addListener([this](const sim::DeskEvent& e) { deliver(e); })) {}

InputSourcesMemory::~InputSourcesMemory() { world_.removeListener(listener_); }

std::int32_t InputSourcesMemory::registerInputSource(const InputSource& descriptor) {
  if (!sim::isValidSourceID(descriptor.sourceID) || descriptor.executable.empty()) return paramErr;
  world_.registerInputSource(descriptor);
  return noErr;
}

std::expected<std::int32_t, std::string> InputSourcesMemory::openApplication(const std::string& executable) {
  for (const auto& source : world_.inputSources()) {
    if (source.executable != executable) continue;
    for (const auto& application : world_.applications()) {
      if (application.bundleID == source.bundleID) return application.pid;
    }
    return world_.launchApplication(source.bundleID, source.name);
  }
  return std::unexpected("no registered input method runs " + executable);
}

std::optional<std::chrono::system_clock::time_point> InputSourcesMemory::loginStartedAt() const {
  return sim::dateOfUptime(world_.loginUptime(), world_.clock());
}

}  // namespace tamsel::platform::input_sources
