#pragma once
// The in-memory twin of Text Input Sources, over a DeskWorld of this process. Opening an input
// method's program launches a simulated application with the source's bundle id; the input method
// itself is attached by an IMKServerMemory.
#include "platform/input_sources/input_sources.h"

namespace tamsel::platform::input_sources {

class InputSourcesMemory final : public InputSources {
 public:
  InputSourcesMemory(sim::DeskWorld& world, session::NotificationCenter& center);
  ~InputSourcesMemory() override;
  std::int32_t registerInputSource(const InputSource& descriptor) override;
  std::int32_t enable(const std::string& sourceID) override { return world_.enableInputSource(sourceID); }
  std::int32_t disable(const std::string& sourceID) override { return world_.disableInputSource(sourceID); }
  std::int32_t select(const std::string& sourceID) override { return world_.selectInputSource(sourceID); }
  std::expected<std::int32_t, std::string> openApplication(const std::string& executable) override;
  std::optional<std::chrono::system_clock::time_point> loginStartedAt() const override;

 protected:
  std::vector<InputSource> all() const override { return world_.inputSources(); }

 private:
  sim::DeskWorld& world_;
  std::uint64_t listener_;
};

}  // namespace tamsel::platform::input_sources
