#pragma once
// What a start of this program runs with, for `Tamsel --version` and the log's start-up line: the
// build, the desktop backends compiled in, the desktop chosen at start and the engine's kernel path.
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "platform/desktop/desktop.h"

namespace tamsel::app {

// "desktop backends X11, AT-SPI, IBus, Wayland; desktop X11; kernels avx512bf16".
std::string runSummary(platform::desktop::DesktopKind chosen);

// `Tamsel --version`: the build, each backend with the libraries it was built against, the desktop a
// start would choose now (chooseDesktopKind) and the kernels' path, then status 0. None for any other
// arguments.
std::optional<int> runVersionIfRequested(std::span<const std::string> arguments, std::ostream& out);

}  // namespace tamsel::app
