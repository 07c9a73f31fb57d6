#pragma once
// The process entry's choice between the program's modes, tried in this order: "--version", the
// "logs" command, the "input-method-select" helper, "add-to-vocabulary", "dictation-key", "open", "player",
// "model" and the application. The first mode that answers
// ends the process with its status. A request for the usage, or an option the application does not
// know, is answered before any mode (command_usage.h).
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tamsel::app {

struct EntryModes {
  // Each answers a status, or none when the arguments do not ask for that mode.
  // "--version": the build, its desktop backends, the desktop chosen and the kernels (version_summary.h).
  std::function<std::optional<int>(std::span<const std::string>)> version;
  std::function<std::optional<int>(std::span<const std::string>)> logs;
  std::function<std::optional<int>(std::span<const std::string>)> selectInputMethod;
  // "add-to-vocabulary": hands a text to the running program; tried before the application.
  std::function<std::optional<int>(std::span<const std::string>)> addToVocabulary;
  // "dictation-key press|release|toggle": a compositor binding's press or release of the key.
  std::function<std::optional<int>(std::span<const std::string>)> dictationKey;
  // "open URL": hands a settings link to the running program, or launches with it.
  std::function<std::optional<int>(std::span<const std::string>)> openURL;
  // "player [--server URL]": the media player's window, in a process of its own.
  std::function<std::optional<int>(std::span<const std::string>)> player;
  // "model fetch|use|list|remove": the speech model from the hub or a folder (model_command.h).
  std::function<std::optional<int>(std::span<const std::string>)> model;
  std::function<int(std::span<const std::string>)> application;
};

int runEntry(std::span<const std::string> arguments, const EntryModes& modes);

}  // namespace tamsel::app
