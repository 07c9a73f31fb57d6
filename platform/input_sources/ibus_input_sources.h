#pragma once
// Text Input Sources over IBus: the daemon's engines are the sources (an "xkb:" engine is a keyboard
// layout, every other one an input method). Enabled means listed in the "preload-engines" setting of
// the daemon's configuration service (and handed to the daemon's PreloadEngines); selected means the
// daemon's global engine (set_global_engine). The change notices come from the daemon's
// GlobalEngineChanged signal and its configuration's ValueChanged signal.
//
// Registering writes the input method's component file (its engine and program) into the component
// folder, which the daemon reads at its start where $IBUS_COMPONENT_PATH names it, unless an installed
// component (one a package put into a folder the daemon reads) already declares the engine: that one
// then stands for the registration and nothing is written. The files list
// their sources in every process (the daemon does not list engines that programs registered on the
// bus). Selecting it fails (paramErr) until the daemon knows the engine: once its program
// registered it (TamselInput does so when it starts), or from the file after the daemon's next
// start. Not available over IBus: an engine's
// program where no descriptor named it (such an input method names "ibus" as its program), and
// the login's start (none). An input method's program runs already when a process of it reaches this
// session's daemon (ibus_session.h).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/input_sources/input_sources.h"
#include "platform/session/session_bus.h"

namespace tamsel::platform::input_sources {

class IBusInputSources final : public InputSources {
 public:
  struct Subscriptions;
  // `installed`: component files the daemon reads that this installation installed.
  static std::expected<std::unique_ptr<IBusInputSources>, session::SessionError> connect(
      const std::string& address, std::filesystem::path componentFolder, std::vector<std::filesystem::path> installed,
      session::NotificationCenter& center, Clock& clock);
  ~IBusInputSources() override;
  std::int32_t registerInputSource(const InputSource& descriptor) override;
  std::int32_t enable(const std::string& sourceID) override;
  std::int32_t disable(const std::string& sourceID) override;
  std::int32_t select(const std::string& sourceID) override;
  std::expected<std::int32_t, std::string> openApplication(const std::string& executable) override;
  std::optional<std::chrono::system_clock::time_point> loginStartedAt() const override { return std::nullopt; }
  // False once the daemon's connection closed (it quit or restarted); serviceEnded was posted then.
  bool alive() const override;
  // The daemon runs the exec of the engine's component.
  bool startsEngineOnSelect() const override { return true; }

  // Posts the notice of one change the bus announced (called on the bus thread).
  void announced(const sim::DeskEvent& event) { deliver(event); }

 protected:
  std::vector<InputSource> all() const override;

 private:
  IBusInputSources(std::shared_ptr<session::SessionBus> bus, std::filesystem::path componentFolder,
                   std::vector<std::filesystem::path> installed, session::NotificationCenter& center);
  // The descriptors of the component files in the folder, then of the installed ones, by source id.
  std::map<std::string, InputSource> registered() const;
  bool hasConfiguration() const;
  std::vector<std::string> enabledIDs() const;
  bool writeEnabled(const std::vector<std::string>& ids);
  std::optional<std::string> globalEngine() const;

  std::shared_ptr<session::SessionBus> bus_;
  std::string address_;  // the daemon's, as this process reached it
  std::filesystem::path componentFolder_;
  std::vector<std::filesystem::path> installed_;
  mutable std::mutex lock_;
  std::vector<std::string> enabledCache_;           // while no configuration service answers
  std::unique_ptr<Subscriptions> subscriptions_;
};

// The source that a component file declares (its first engine: id and name; the component's name as
// the bundle id; its program); none when the file is unreadable or declares no valid engine.
std::optional<InputSource> readIBusComponent(const std::filesystem::path& path);

}  // namespace tamsel::platform::input_sources
