#pragma once
// Starting another program beside this one, as no child of it: the program's own path and its
// arguments go straight to exec (no shell reads them), in a session of its own, with its standard
// streams on /dev/null and no signal blocked. A process in between is forked and reaped at once, so
// the program is the init process's child and leaves this one nothing to wait for.
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace tamsel::platform {

// Starts `program` with `arguments` (its argv[0] is the path); returns once it runs or could not be
// started. The error names the program and why ("exec /x/Tamsel: No such file or directory").
std::expected<void, std::string> startDetached(const std::filesystem::path& program, std::span<const std::string> arguments);

}  // namespace tamsel::platform
