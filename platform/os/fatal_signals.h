#pragma once
// A death that leaves a trace: a program that installs these handlers and then crashes (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, or std::terminate) writes one line naming the signal and the
// crashing thread, followed by the backtrace (glibc's backtrace_symbols_fd, one frame a line), to its
// log file and to standard error, then dies of the same signal (std::terminate: SIGABRT), so that its
// parent and the core dump see the real cause. Everything the handler does is async-signal-safe: the
// file is opened, locked (briefly, never waiting for ever on a lock its own thread may hold) and
// written with plain system calls, and the time is written in UTC without the C library's zones.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::platform {

// Installs the handlers, once per process (later calls change the prefix and file): `prefix` is the
// log's own ("APP", "IME"), `logFile` the shared log (none: standard error only). Call it early in
// main, on the main thread, which also gets an alternate signal stack so that its stack's overflow
// is reported too.
void installFatalSignalHandlers(std::string_view prefix, const std::optional<std::filesystem::path>& logFile);

// The line written before the backtrace, without its line feed (exposed for tests):
// "<UTC time>  INFO <prefix>: FATAL: <what> on thread \"<name>\" (pid <pid>, tid <tid>); backtrace follows".
std::string fatalSignalLine(std::string_view prefix, std::string_view what, std::string_view thread, long pid, long tid,
                            long long unixSeconds, long microseconds);

// "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", else "signal <n>".
std::string fatalSignalName(int signal);

}  // namespace tamsel::platform
