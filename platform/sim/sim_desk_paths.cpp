#include "platform/sim/sim_desk_paths.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "platform/base/check.h"
#include "platform/base/file.h"
#include "platform/os/json.h"
#include "platform/os/user_folders.h"
#include "platform/sim/desk_json.h"

namespace tamsel::platform::sim {

std::expected<std::filesystem::path, SimDeskError> simDeskSocketPath() {
  std::filesystem::path socket;
  if (const char* named = std::getenv("TAMSEL_SIMDESK"); named != nullptr && named[0] != '\0') {
    socket = named;
    if (!socket.is_absolute()) return std::unexpected(SimDeskError{"TAMSEL_SIMDESK is not an absolute path: " + socket.string()});
  } else {
    auto runtime = userRuntimeFolder();
    if (!runtime) return std::unexpected(SimDeskError{"simulated desktop socket: " + runtime.error().description()});
    socket = *runtime / "simdesk.sock";
  }
  auto folder = ensurePrivateFolder(socket.parent_path());
  if (!folder) return std::unexpected(SimDeskError{"simulated desktop socket: " + folder.error().description()});
  return socket;
}

std::expected<std::filesystem::path, SimDeskError> inputMethodRegistryFolder() {
  auto data = userDataFolder();
  if (!data) return std::unexpected(SimDeskError{"input-method registry: " + data.error().description()});
  auto folder = ensurePrivateFolder(data->parent_path() / "tamsel-simdesk" / "input-methods");
  if (!folder) return std::unexpected(SimDeskError{"input-method registry: " + folder.error().description()});
  return *folder;
}

bool isValidSourceID(std::string_view sourceID) {
  if (sourceID.empty() || sourceID.size() > 200 || sourceID.front() == '.') return false;
  for (char c : sourceID) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::filesystem::path descriptorPath(const std::filesystem::path& folder, std::string_view sourceID) {
  TAMSEL_CHECK(isValidSourceID(sourceID));
  return folder / (std::string(sourceID) + ".json");
}

std::expected<void, SimDeskError> writeInputMethodDescriptor(const std::filesystem::path& folder,
                                                             const InputSourceRecord& record) {
  if (!isValidSourceID(record.sourceID)) return std::unexpected(SimDeskError{"invalid source id \"" + record.sourceID + "\""});
  auto json = toJSON(record);
  json.erase("selected");
  auto text = prettyJSON(json);
  if (!text) return std::unexpected(SimDeskError{text.error().description()});
  auto written = writeFileAtomically(descriptorPath(folder, record.sourceID), *text + "\n", 0600);
  if (!written) return std::unexpected(SimDeskError{written.error().description()});
  return {};
}

std::expected<InputSourceRecord, SimDeskError> readInputMethodDescriptor(const std::filesystem::path& path) {
  auto text = readFileText(path, file_limits::small);
  if (!text) return std::unexpected(SimDeskError{text.error().description()});
  auto json = parseJSON(*text);
  if (!json) return std::unexpected(SimDeskError{path.string() + ": " + json.error().description()});
  InputSourceRecord record;
  try {
    record = inputSourceFromJSON(*json);
  } catch (const DeskCodingError& error) {
    return std::unexpected(SimDeskError{path.string() + ": " + error.what()});
  }
  record.selected = false;
  if (!isValidSourceID(record.sourceID) || path.filename() != record.sourceID + ".json") {
    return std::unexpected(SimDeskError{path.string() + ": source id \"" + record.sourceID + "\" does not name this file"});
  }
  if (record.executable.empty() || record.executable.front() != '/') {
    return std::unexpected(SimDeskError{path.string() + ": executable is not an absolute path"});
  }
  return record;
}

}  // namespace tamsel::platform::sim
