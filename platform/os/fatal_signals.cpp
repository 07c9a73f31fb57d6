#include "platform/os/fatal_signals.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <typeinfo>

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tamsel::platform {
namespace {

constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Text built in a fixed buffer, without allocating: usable inside a signal handler.
class FixedLine {
 public:
  FixedLine& add(std::string_view text) {
    for (char c : text) {
      if (size_ + 1 >= buffer_.size()) break;
      buffer_[size_++] = c;
    }
    return *this;
  }
  FixedLine& add(long long value, int width = 0) {
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value) : value;
    do {
      digits[n++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0 && n < 23);
    if (negative) add("-");
    for (int pad = n; pad < width; ++pad) add("0");
    while (n > 0) add(std::string_view(&digits[--n], 1));
    return *this;
  }
  std::string_view view() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, 512> buffer_{};
  std::size_t size_ = 0;
};

// The civil date of a day count since 1970-01-01 (H. Hinnant's days_from_civil, inverted).
void civilFromDays(long long days, long long& year, int& month, int& day) {
  days += 719468;
  const long long era = (days >= 0 ? days : days - 146096) / 146097;
  const long long dayOfEra = days - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

void formatLine(FixedLine& line, std::string_view prefix, std::string_view what, std::string_view thread, long pid,
                long tid, long long unixSeconds, long microseconds) {
  const long long days = (unixSeconds >= 0 ? unixSeconds : unixSeconds - 86399) / 86400;
  const long long secondOfDay = unixSeconds - days * 86400;
  long long year = 0;
  int month = 0;
  int day = 0;
  civilFromDays(days, year, month, day);
  line.add(year, 4).add("-").add(month, 2).add("-").add(day, 2).add("T");
  line.add(secondOfDay / 3600, 2).add(":").add(secondOfDay / 60 % 60, 2).add(":").add(secondOfDay % 60, 2);
  line.add(".").add(microseconds, 6).add("+00:00  INFO ").add(prefix).add(": FATAL: ").add(what);
  line.add(" on thread \"").add(thread).add("\" (pid ").add(pid).add(", tid ").add(tid).add("); backtrace follows");
}

void signalName(FixedLine& line, int signal) {
  switch (signal) {
    case SIGSEGV: line.add("SIGSEGV"); return;
    case SIGBUS: line.add("SIGBUS"); return;
    case SIGILL: line.add("SIGILL"); return;
    case SIGFPE: line.add("SIGFPE"); return;
    case SIGABRT: line.add("SIGABRT"); return;
    default: line.add("signal ").add(signal); return;
  }
}

// What the handler reads, written once before the handlers go in (and on a later install, while
// none runs but by accident; a torn prefix would still end in its NUL).
char gPrefix[16] = "APP";
char gLogPath[4096] = "";
std::atomic<bool> gReporting = false;

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// The line and the backtrace to the log file and standard error. Async-signal-safe throughout;
// backtrace() was called once at install, so that it loads nothing now. False when another thread
// is already reporting.
bool report(std::string_view what) {
  if (gReporting.exchange(true)) return false;
  char thread[17] = {};
  ::prctl(PR_GET_NAME, thread, 0, 0, 0);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  FixedLine line;
  formatLine(line, gPrefix, what, thread, static_cast<long>(::getpid()), static_cast<long>(::syscall(SYS_gettid)),
             now.tv_sec, now.tv_nsec / 1000);
  line.add("\n");
  void* frames[64];
  const int depth = ::backtrace(frames, 64);

  writeAll(STDERR_FILENO, line.view());
  ::backtrace_symbols_fd(frames, depth, STDERR_FILENO);
  if (gLogPath[0] == '\0') return true;
  const int fd = ::open(gLogPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return true;
  // The log's writers take this lock for each line; this thread may be the one holding it, so the
  // wait is short and the lines go in without it when it does not come.
  for (int attempt = 0; attempt < 200 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++attempt) {
    timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  writeAll(fd, line.view());
  ::backtrace_symbols_fd(frames, depth, fd);
  ::fsync(fd);
  ::close(fd);
  return true;
}

void onFatalSignal(int signal) {
  FixedLine what;
  signalName(what, signal);
  if (!report(what.view())) {
    // A second thread's fault while the first one's report is written: the first ends the process
    // once it is done; this one gives it time, then ends it itself.
    timespec pause{2, 0};
    ::nanosleep(&pause, nullptr);
  }
  // SA_RESETHAND put the default action back and SA_NODEFER left the signal unblocked: raising it
  // again ends the process of it (a fault's return would also re-run the faulting instruction).
  ::raise(signal);
  ::_exit(128 + signal);
}

[[noreturn]] void onTerminate() {
  std::string what = "std::terminate";
  if (auto current = std::current_exception()) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    int status = 0;
    char* demangled = type ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr;
    what += " (uncaught ";
    what += demangled && status == 0 ? demangled : (type ? type->name() : "exception");
    std::free(demangled);
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& error) {
      what += ": ";
      what += error.what();
    } catch (...) {
    }
    what += ")";
  }
  report(what);
  // Already reported: the abort's own signal ends the process without a second report.
  ::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace

std::string fatalSignalName(int signal) {
  FixedLine line;
  signalName(line, signal);
  return std::string(line.view());
}

std::string fatalSignalLine(std::string_view prefix, std::string_view what, std::string_view thread, long pid, long tid,
                            long long unixSeconds, long microseconds) {
  FixedLine line;
  formatLine(line, prefix, what, thread, pid, tid, unixSeconds, microseconds);
  return std::string(line.view());
}

void installFatalSignalHandlers(std::string_view prefix, const std::optional<std::filesystem::path>& logFile) {
  const std::size_t prefixLength = std::min(prefix.size(), sizeof gPrefix - 1);
  std::memcpy(gPrefix, prefix.data(), prefixLength);
  gPrefix[prefixLength] = '\0';
  const std::string path = logFile ? logFile->string() : std::string();
  const std::size_t pathLength = path.size() < sizeof gLogPath ? path.size() : 0;  // too long: stderr only
  std::memcpy(gLogPath, path.data(), pathLength);
  gLogPath[pathLength] = '\0';

  static const bool installed = [] {
    // backtrace() loads libgcc's unwinder on its first call, which allocates: done here, not in a handler.
    void* warm[1];
    ::backtrace(warm, 1);
    // The main thread's overflow runs the handler on a stack of its own (other threads' overflows
    // end without the report: they have no such stack).
    static std::array<char, 64 * 1024> alternate;
    stack_t stack{};
    stack.ss_sp = alternate.data();
    stack.ss_size = alternate.size();
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int signal : kFatalSignals) ::sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
    return true;
  }();
  (void)installed;
}

}  // namespace tamsel::platform
