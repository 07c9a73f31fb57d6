#pragma once
// Where the simulated desktop lives: its socket, and the registry folder of input-method
// descriptors that "Input-method installation" writes and the broker reads.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/sim/desk_types.h"

namespace tamsel::platform::sim {

struct SimDeskError {
  std::string message;
  std::string description() const { return message; }
};

// $TAMSEL_SIMDESK (an absolute path) or $XDG_RUNTIME_DIR/tamsel/simdesk.sock; its folder made
// private (0700, owned by this user) on the way.
std::expected<std::filesystem::path, SimDeskError> simDeskSocketPath();

// ($XDG_DATA_HOME or ~/.local/share)/tamsel-simdesk/input-methods, made private on the way.
std::expected<std::filesystem::path, SimDeskError> inputMethodRegistryFolder();

// A source id names a descriptor file, so it is 1-200 characters of [A-Za-z0-9._-] that do not
// begin with a dot: no path can be formed from it.
bool isValidSourceID(std::string_view sourceID);

// "<folder>/<source id>.json"; the id must be valid (TAMSEL_CHECK).
std::filesystem::path descriptorPath(const std::filesystem::path& folder, std::string_view sourceID);

// Writes the descriptor atomically (pretty JSON, 0600). The selected flag is not stored.
std::expected<void, SimDeskError> writeInputMethodDescriptor(const std::filesystem::path& folder,
                                                             const InputSourceRecord& record);
// Reads and checks one descriptor: its fields, a valid source id that matches the file name, and an
// absolute executable path.
std::expected<InputSourceRecord, SimDeskError> readInputMethodDescriptor(const std::filesystem::path& path);

}  // namespace tamsel::platform::sim
