// Test helper, the other process of the distributed notification tests:
//   post ADDRESS NAME [KEY=VALUE...]          post one notification, print "posted" once the bus
//                                             has it, and stay on the bus until standard input
//                                             closes (an observer asks the bus for a sender's uid)
//   post-as UID ADDRESS NAME [KEY=VALUE...]   the same after dropping to UID (and its group)
//   observe ADDRESS NAME                      print "ready", then the first notification of NAME
//                                             as "NAME KEY=VALUE ..." (keys in order), and leave
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include <grp.h>
#include <unistd.h>

#include "platform/session/distributed_notification_center_dbus.h"
#include "platform/session/session_bus_glib.h"

using namespace tamsel::platform;
using namespace tamsel::platform::session;

namespace {

std::shared_ptr<SessionBus> connectOrExit(const std::string& address) {
  auto bus = SessionBus::connect(address, Clock::monotonic(), std::chrono::seconds(30));
  if (!bus) {
    std::fprintf(stderr, "%s\n", bus.error().description().c_str());
    std::exit(3);
  }
  return *bus;
}

int post(int argc, char** argv, int first) {
  UserInfo info;
  for (int i = first + 2; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto equals = pair.find('=');
    info[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
  }
  auto bus = connectOrExit(argv[first]);
  DBusDistributedNotificationCenter center(bus);
  center.post(argv[first + 1], info);
  if (!bus->impl().roundTrip()) return 4;
  std::printf("posted\n");
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}

int observe(const std::string& address, const std::string& name) {
  DBusDistributedNotificationCenter center(connectOrExit(address));
  std::promise<Notification> first;
  bool got = false;
  auto token = center.addObserver(name, [](std::function<void()> work) { work(); },
                                  [&](const Notification& n) {
                                    if (!got) first.set_value(n);
                                    got = true;
                                  });
  if (!token) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  const Notification n = first.get_future().get();
  std::string line = n.name;
  for (const auto& [key, value] : n.userInfo) line += " " + key + "=" + value;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  center.removeObserver(*token);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "post" && argc >= 4) return post(argc, argv, 2);
  if (mode == "post-as" && argc >= 5) {
    const auto id = static_cast<uid_t>(std::stoul(argv[2]));
    if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) return 5;
    return post(argc, argv, 3);
  }
  if (mode == "observe" && argc == 4) return observe(argv[2], argv[3]);
  std::fprintf(stderr, "usage: tamsel_session_peer post ADDRESS NAME [K=V...] | post-as UID ADDRESS NAME [K=V...] | "
                       "observe ADDRESS NAME\n");
  return 2;
}
