#pragma once
// The termination signals (SIGTERM, SIGINT, SIGHUP) of a program that ends in order: blocked in
// every thread, then read from a signalfd on a watcher thread of their own and handed to the main
// thread with their sender. Both programs end through it.
#include <functional>
#include <string>

#include <sys/types.h>

namespace tamsel::platform {

struct TerminationSignal {
  int number = 0;
  pid_t sender = 0;  // the sending process (0 when the kernel sent it or it is unknown)
};

// "SIGHUP", "SIGINT", "SIGTERM" or "signal <n>".
std::string terminationSignalName(int signal);

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread, and so in every thread it starts later
// (call it first in main): their default action then never ends the process. Ignoring them instead
// would keep them from ever reaching the signalfd.
bool blockTerminationSignals();
// Reads the blocked signals from a signalfd on a thread of its own and hands each to `onSignal`
// through `main`; a signal that lands in a thread started before main (where they are not blocked)
// takes the same way through a handler. False when the signalfd or the pipe cannot be made.
bool watchTerminationSignals(std::function<void(std::function<void()>)> main,
                             std::function<void(TerminationSignal)> onSignal);

}  // namespace tamsel::platform
