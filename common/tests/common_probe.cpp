// Test helper: what depends on the process, in a process of its own.
//   file PATH NAME COUNT  appends COUNT numbered lines to the log file PATH
//   main PREFIX MESSAGE   writes MESSAGE and a redacted "hello" through the program's own log and
//                         prints its build description
//   socket-path           prints the program's socket path
#include <cstdio>
#include <string>

#include "common/bundle_info.h"
#include "common/redact.h"
#include "common/socket_link.h"
#include "common/tamsel_identity.h"
#include "common/tamsel_log.h"

using namespace tamsel::common;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "file" && argc == 5) {
    LogFile file(argv[2]);
    const std::string name = argv[3];
    const long count = std::stol(argv[4]);
    const std::string padding(60, 'x');
    for (long i = 0; i < count; ++i) {
      file.append(logLine(TamselLog::timestamp(), name, "LINE " + std::to_string(i) + " " + padding));
    }
    return 0;
  }
  if (mode == "main" && argc == 4) {
    TamselLog::write(argv[2], std::string(argv[3]) + " " + redact("hello"));
    std::printf("%s\n", tamselBuildDescription(BundleInfo::main()).c_str());
    return 0;
  }
  if (mode == "socket-path") {
    std::printf("%s\n", tamselSocketPath().value_or("none").c_str());
    return 0;
  }
  std::fprintf(stderr, "usage: tamsel_common_probe file PATH NAME COUNT | main PREFIX MESSAGE | socket-path\n");
  return 2;
}
