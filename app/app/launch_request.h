#pragma once
// What another start or a command of this session asks of the running Tamsel (RunningInstance hands
// it over), as the text that goes over the bus: the launch kind ("user", "login", or "command" for a
// command that asks for no window), then each settings link, a line each, then the launcher's
// activation token, if any, then the installed pack a command asks the running program to switch to.
// The text comes from any program of the session: whatever it holds is read as these plain fields and
// nothing else; a pack line whose name cannot be a pack's is refused here, and the pack it names is
// looked for only among the installed packs (installedPackFolder).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::app {

struct LaunchRequest {
  std::string kind;                  // "user", "login" or "command"
  std::vector<std::string> links;    // settings links, as written
  // The desktop's leave to bring a window forward, which the launcher gave this start
  // (XDG_ACTIVATION_TOKEN on Wayland, DESKTOP_STARTUP_ID on X11); empty when none.
  std::string activationToken;
  // The name of a pack just installed under the packs root ("Tamsel model fetch" or "model use"),
  // which the running program switches to; empty when none. A name, never a path.
  std::string installedPack;
  // What of the text was refused, in words (a pack line whose name is not a plain pack name); the
  // running program logs it.
  std::optional<std::string> refusal;

  // The launch text of the fields (one line each, the token's after tokenPrefix, the pack's after
  // installedPackPrefix), and back; nothing is lost but empty lines. A token that is not one line of
  // printable characters (at most 512) is left out, as is a pack name that isPackName refuses.
  static constexpr std::string_view tokenPrefix = "activation-token ";
  static constexpr std::string_view installedPackPrefix = "use-installed-pack ";
  std::string text() const;
  static LaunchRequest parse(std::string_view text);
};

// A pack folder's name as the installs make them: 1 to 128 letters, digits, ".", "_" and "-", not
// beginning with "." (the packs root's own entries: locks, writes under way). Never "." or "..".
bool isPackName(std::string_view name);

}  // namespace tamsel::app
