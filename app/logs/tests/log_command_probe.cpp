// The process entry of the log command as the application's entry will have it: the whole argument
// list goes to TamselLogCommand first. This program has no other mode: it exits 3 when the arguments
// ask for none.
#include <cstdio>
#include <string>
#include <vector>

#include "app/logs/tamsel_log_command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (const auto status = tamsel::app::TamselLogCommand::runIfRequested(arguments)) return *status;
  std::fprintf(stderr, "no mode of this program was asked for\n");
  return 3;
}
