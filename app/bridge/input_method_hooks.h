#pragma once
// What the socket server asks of the input method's installation and state: where the installed
// copy is, restarting a process whose program changed on disk, and the record of connections and
// goodbyes. The installer and the input-method state fill these in; until then they do nothing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::app::bridge {

class InputMethodHooks {
 public:
  virtual ~InputMethodHooks() = default;

  // The folder of the installed input method (its "tamsel-info.json" names its build).
  virtual std::optional<std::filesystem::path> installedIMEURL() const { return std::nullopt; }
  // A connecting input method whose program changed on disk: the installer restarts it. Runs off
  // the main thread.
  virtual void restartStale(std::int32_t /*pid*/) {}
  // An input method of this process id was welcomed (main thread).
  virtual void inputMethodConnected(std::int32_t /*pid*/) {}
  // The input method of this process id said goodbye with this reason (main thread).
  virtual void recordGoodbye(std::int32_t /*pid*/, const std::string& /*reason*/) {}
};

}  // namespace tamsel::app::bridge
