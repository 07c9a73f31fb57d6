#pragma once
// Which IBus daemon a process's environment leads to, as libibus finds it: $IBUS_ADDRESS, else the
// address the daemon wrote in its file ($IBUS_ADDRESS_FILE, else
// "<config>/ibus/bus/<machine id>-<host>-<display>" for $WAYLAND_DISPLAY or $DISPLAY). Two
// processes are of one desktop session when theirs is the same daemon: another login of the same user
// (another display, another daemon) is not.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::input_sources {

using Environment = std::map<std::string, std::string>;

// The variables of an environment block as /proc/PID/environ holds it ("NAME=value" entries, each
// ended by NUL; an entry without "=" is skipped, the first of a name kept).
Environment parseEnvironmentBlock(std::string_view block);
// The address an IBus daemon's address file names (its "IBUS_ADDRESS=" line); none without one.
std::optional<std::string> ibusAddressIn(std::string_view addressFile);

// The variables of a process of this user (/proc/PID/environ); none when it cannot be read.
std::optional<Environment> environmentOf(std::int32_t pid);

// The daemons' addresses the environment may lead to (none without an address or a daemon's file).
std::vector<std::string> ibusAddressesOf(const Environment& environment);
// Whether a process of this environment reaches the daemon at `address`.
bool reachesIBusAt(const Environment& environment, std::string_view address);

}  // namespace tamsel::platform::input_sources
