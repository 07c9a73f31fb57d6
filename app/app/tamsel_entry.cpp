#include "app/app/tamsel_entry.h"

#include <iostream>

#include "app/app/command_usage.h"

namespace tamsel::app {

int runEntry(std::span<const std::string> arguments, const EntryModes& modes) {
  if (modes.version)
    if (auto status = modes.version(arguments)) return *status;
  if (auto status = answerUsage(arguments, std::cout, std::cerr)) return *status;
  if (auto status = modes.logs(arguments)) return *status;
  if (auto status = modes.selectInputMethod(arguments)) return *status;
  if (modes.addToVocabulary)
    if (auto status = modes.addToVocabulary(arguments)) return *status;
  if (modes.dictationKey)
    if (auto status = modes.dictationKey(arguments)) return *status;
  if (modes.openURL)
    if (auto status = modes.openURL(arguments)) return *status;
  if (modes.player)
    if (auto status = modes.player(arguments)) return *status;
  if (modes.model)
    if (auto status = modes.model(arguments)) return *status;
  return modes.application(arguments);
}

}  // namespace tamsel::app
