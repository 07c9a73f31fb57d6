#include "platform/input_sources/input_sources_sim.h"

#include <nlohmann/json.hpp>

#include "platform/sim/desk_json.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::platform::input_sources {

using nlohmann::json;

InputSourcesSim::InputSourcesSim(std::shared_ptr<sim::SimDeskClient> client, std::filesystem::path registryFolder,
                                 session::NotificationCenter& center, const Clock& clock)
    : InputSources(center), client_(std::move(client)), registryFolder_(std::move(registryFolder)), clock_(clock) {
  handler_ = client_->addDeskEventHandler([this](const sim::DeskEvent& event) { deliver(event); });
}

InputSourcesSim::~InputSourcesSim() { client_->removeEventHandler(handler_); }

std::vector<InputSource> InputSourcesSim::all() const {
  std::vector<InputSource> sources;
  auto answer = client_->request("tis.list");
  if (!answer) return sources;
  try {
    for (const auto& source : (*answer)["sources"]) sources.push_back(sim::inputSourceFromJSON(source));
  } catch (const sim::DeskCodingError&) {
    sources.clear();
  }
  return sources;
}

std::int32_t InputSourcesSim::registerInputSource(const InputSource& descriptor) {
  if (descriptor.executable.empty() || !sim::writeInputMethodDescriptor(registryFolder_, descriptor)) return paramErr;
  return status("tis.register", descriptor.sourceID);
}

std::int32_t InputSourcesSim::status(std::string_view op, const std::string& sourceID) {
  auto answer = client_->request(op, {{"sourceID", sourceID}});
  if (!answer) return paramErr;
  return static_cast<std::int32_t>(answer->value("status", paramErr));
}

std::expected<std::int32_t, std::string> InputSourcesSim::openApplication(const std::string& executable) {
  auto answer = client_->request("tis.open", {{"executable", executable}});
  if (!answer) return std::unexpected(answer.error().description());
  return static_cast<std::int32_t>(answer->value("pid", 0));
}

std::optional<std::chrono::system_clock::time_point> InputSourcesSim::loginStartedAt() const {
  auto answer = client_->request("tis.login");
  if (!answer || !answer->contains("loginUptime")) return std::nullopt;
  return sim::dateOfUptime((*answer)["loginUptime"].get<double>(), clock_);
}

}  // namespace tamsel::platform::input_sources
