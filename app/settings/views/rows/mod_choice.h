#pragma once
// The mod row's two reads and its one write of the mod choice, over the engine's per-pack selections:
// which mod is chosen for the loaded pack ("" for none, "older/<name>" for a mod in "older"), and
// choosing one: none, a mod on disk (admitted against the pack first when its identity is known), or a
// registry mod, installed into the mods folder (its fraction reported from any thread), admitted and
// then recorded. Any failed step ends the call with its text and records nothing.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/settings/views/rows/mod_row.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app::settings_rows::ModChoice {

struct Services {
  engine::MLXPackStore::Network& network;
  // The app-group suite, opened afresh for every call; none when it cannot be opened.
  std::function<std::shared_ptr<platform::UserDefaults>()> openSuite;
  std::filesystem::path modsRoot;
  std::function<void(std::string_view)> log;  // text-log lines (prefix "APP")
};

std::string chosen(platform::UserDefaults* suite, const std::filesystem::path& modsRoot);
// The row's `chosen` and `choose` over these services.
struct Operations {
  decltype(ModRow::Services::chosen) chosen;
  decltype(ModRow::Services::choose) choose;
};
Operations operations(Services services);
// The row's whole services in the program: these operations, the registry over the services'
// network, and the engine's loaded pack as its state cells hold it.
ModRow::Services rowServices(Services services, platform::async::Executor main);

}  // namespace tamsel::app::settings_rows::ModChoice
