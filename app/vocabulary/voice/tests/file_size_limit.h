#pragma once
// Runs `body` while this process cannot write files of more than 8 bytes (SIGXFSZ ignored, so writes
// fail with EFBIG): a record save that fails, even for root, whom folder permissions do not stop.
#include <sys/resource.h>

#include <csignal>

namespace tamsel::app::vocabulary::testing {

template <typename Body>
auto withTinyFileLimit(Body body) {
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto result = body();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  return result;
}

}  // namespace tamsel::app::vocabulary::testing
