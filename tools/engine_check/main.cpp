// tamsel-engine-check: see engine_check.h.
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/engine_check/engine_check.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int status = tamsel::tools::runEngineCheck(args, std::cout, std::cerr, tamsel::tools::packServiceLoader());
  std::cout.flush();
  std::cerr.flush();
  ::_exit(status);
}
