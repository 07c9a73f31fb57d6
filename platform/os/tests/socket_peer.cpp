// Test helper, the other end of a socket test:
//   connect PATH       connect, send one byte, stay until the other end closes
//   connect-as UID PATH  the same after dropping to UID (and its group)
//   serve PATH         listen, print "ready", serve one connection until its peer closes
#include <cstdio>
#include <cstdlib>
#include <string>

#include <grp.h>
#include <unistd.h>

#include "platform/os/unix_socket.h"

using namespace tamsel::platform;

namespace {

void holdUntilClosed(int fd) {
  char byte = 'x';
  if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) std::exit(4);
  while (::read(fd, &byte, 1) > 0) {
  }
}

int connectAndHold(const char* path) {
  auto fd = tamselSocketConnection(path);
  if (!fd) {
    std::fprintf(stderr, "%s\n", fd.error().description().c_str());
    return 3;
  }
  holdUntilClosed(*fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "connect" && argc == 3) return connectAndHold(argv[2]);
  if (mode == "connect-as" && argc == 4) {
    const auto id = static_cast<uid_t>(std::stoul(argv[2]));
    if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) return 5;
    return connectAndHold(argv[3]);
  }
  if (mode == "serve" && argc == 3) {
    auto listener = tamselSocketListener(argv[2], 4, [](int fd) {
      char byte;
      while (::read(fd, &byte, 1) > 0) {
      }
      std::_Exit(0);
    });
    if (!listener) return 3;
    std::printf("ready\n");
    std::fflush(stdout);
    pause();
  }
  std::fprintf(stderr, "usage: tamsel_socket_peer connect PATH | connect-as UID PATH | serve PATH\n");
  return 2;
}
