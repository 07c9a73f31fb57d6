#pragma once
// The "player" mode of the program: `Tamsel player [--server URL]` opens the media player's window
// (MediaWindow over MediaScreen) in a process of its own, beside a resident Tamsel if one runs.
// With --server, the sign-in page opens with the address filled in and probed. Closing the window
// ends the mode with status 0.
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tamsel::app {
class MachineTranslation;
}

namespace tamsel::app::player_window {

struct PlayerArguments {
  std::optional<std::string> server;
};
// The mode's arguments; none when the first argument is not "player". A malformed rest (an unknown
// option, --server without an address) gives the error text.
std::optional<std::expected<PlayerArguments, std::string>> parsePlayerArguments(std::span<const std::string> arguments);

// Registers the player's resource bundle ("TamselPlayer" in each share folder) with the machine-
// translation notice's folders, as the player's localisation asks of its host; again changes nothing.
void registerPlayerBundle(MachineTranslation& translation);

// Runs the mode when the arguments ask for it (the process's entry calls this).
std::optional<int> runPlayerIfRequested(std::span<const std::string> arguments);

}  // namespace tamsel::app::player_window
