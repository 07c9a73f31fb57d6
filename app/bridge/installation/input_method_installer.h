#pragma once
// InputMethodInstaller: keeps this installation's TamselInput registered with the desktop's
// input-method registry. Installing is writing the registration descriptor (the installed copy);
// the program it names must be the installation's TamselInput whose SHA-256 equals the digest in
// its build manifest, and the stamp file remembers the digest last installed. It also stops running
// input-method processes (before a replacement, and a stale one on the socket server's request).
//
// Running input methods are this user's processes whose /proc/PID/exe is the installation's
// TamselInput (also one replaced on disk, " (deleted)"); each is opened as a pidfd and its program
// checked again before it is signalled, so a reused process id is never signalled.
//
// Lock order: `lock_` (the whole of ensureCurrent) before nothing else; `restartLock_` is held only
// for the rate limit of restartStale.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/peer_identity.h"

namespace tamsel::app::bridge::installation {

class InputMethodInstaller {
 public:
  struct Environment {
    platform::Installation installation;  // the folder with TamselInput and its manifest
    std::string bundleID;                 // the input method's bundle id, also its manifest's identifier
    std::string name;                     // its name in the registry
    std::filesystem::path stampFile;      // ".../<support folder>/input-method.sha256"
    platform::Clock* clock = nullptr;     // the 3-second stop and the 60-second restart limit
    std::function<void(std::string_view line)> log;  // one "APP" line of the text log
  };

  static constexpr std::chrono::seconds stopTimeout{3};
  static constexpr std::chrono::seconds staleRestartInterval{60};

  explicit InputMethodInstaller(Environment environment);

  // Makes the descriptor at `destination` current (see the header comment); answers whether a
  // registration that names an existing program is there when it returns. Blocks for the writing
  // and for up to 3 s of stopRunning().
  bool ensureCurrent(const std::filesystem::path& destination);
  // A rejected socket peer whose program changed on disk: stops the running input methods, at most
  // once a minute, when `pid` is one of them.
  void restartStale(std::optional<std::int32_t> pid);

  // Lower-case hexadecimal SHA-256 of a file (1 MiB reads, cached by inode and mtime); none when it
  // cannot be read.
  static std::optional<std::string> sha256(const std::filesystem::path& file);
  // Stops every running input-method process of this session: SIGTERM, then SIGKILL for those alive
  // after 3 s. A copy started with another runtime folder (XDG_RUNTIME_DIR) serves another session's
  // Tamsel and is left alone.
  void stopRunning();
  // The process ids of this session's running input-method processes, in increasing order.
  std::vector<std::int32_t> runningPIDs() const;

  // The installation's TamselInput program (none without a manifest).
  std::optional<std::filesystem::path> program() const;
  const Environment& environment() const { return environment_; }

 private:
  struct Running;
  std::vector<Running> running() const;
  void log(const std::string& line) const { environment_.log(line); }

  Environment environment_;
  std::mutex lock_;
  std::mutex restartLock_;
  std::optional<platform::Clock::Instant> lastStaleRestart_;  // under restartLock_; none: the distant past
};

// The registration descriptor at `destination` when it names a program that exists.
bool registrationExists(const std::filesystem::path& destination);

}  // namespace tamsel::app::bridge::installation
