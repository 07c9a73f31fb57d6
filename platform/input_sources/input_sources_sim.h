#pragma once
// Text Input Sources of the simulated desktop. Registering writes the input method's descriptor
// into the registry folder (atomically) and asks the broker to read it; selecting an input method
// makes the broker start its program, which then serves the source.
#include <filesystem>
#include <memory>

#include "platform/input_sources/input_sources.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::platform::input_sources {

class InputSourcesSim final : public InputSources {
 public:
  // `clock`: this process's CLOCK_MONOTONIC, shared with the broker, for the login date.
  InputSourcesSim(std::shared_ptr<sim::SimDeskClient> client, std::filesystem::path registryFolder,
                  session::NotificationCenter& center, const Clock& clock);
  ~InputSourcesSim() override;
  std::int32_t registerInputSource(const InputSource& descriptor) override;
  std::int32_t enable(const std::string& sourceID) override { return status("tis.enable", sourceID); }
  std::int32_t disable(const std::string& sourceID) override { return status("tis.disable", sourceID); }
  std::int32_t select(const std::string& sourceID) override { return status("tis.select", sourceID); }
  std::expected<std::int32_t, std::string> openApplication(const std::string& executable) override;
  std::optional<std::chrono::system_clock::time_point> loginStartedAt() const override;

 protected:
  std::vector<InputSource> all() const override;

 private:
  std::int32_t status(std::string_view op, const std::string& sourceID);

  std::shared_ptr<sim::SimDeskClient> client_;
  std::filesystem::path registryFolder_;
  const Clock& clock_;
  std::uint64_t handler_;
};

}  // namespace tamsel::platform::input_sources
