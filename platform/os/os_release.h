#pragma once
// The system's display name: PRETTY_NAME of os-release ("/etc/os-release", else
// "/usr/lib/os-release"), its value unquoted as the shell would read it.
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

// PRETTY_NAME of an os-release text: double quotes with their "\"" "\\" "\$" "\`" escapes, single
// quotes as they stand, or a bare word; none when absent or empty.
std::optional<std::string> osReleasePrettyName(std::string_view text);
// This system's; none when neither file names one.
std::optional<std::string> systemPrettyName();

}  // namespace tamsel::platform
