#pragma once
// The single-owner keyboard lock: only one copy of the application on this user account installs
// the keyboard tap. The owner holds an exclusive flock on "keyboard-owner.lock" in the user's
// private state folder (no flavour suffix, so every build, canary included, excludes the others)
// and writes "<identifier prefix> <pid>\n" into it. The lock is never released: it ends when the
// process exits.
//
// Threads: acquire() is serialised by the object's lock; the flock excludes other processes.
#include <filesystem>
#include <mutex>
#include <string>

namespace tamsel::app::capture {

class KeyboardOwnership {
 public:
  // Texts longer than this are cut before they reach the log.
  static constexpr std::size_t holderDescriptionLimit = 256;

  // `lockFile` lives in a folder only this user may write; `idPrefix` names this build.
  KeyboardOwnership(std::filesystem::path lockFile, std::string idPrefix);
  ~KeyboardOwnership();
  KeyboardOwnership(const KeyboardOwnership&) = delete;
  KeyboardOwnership& operator=(const KeyboardOwnership&) = delete;

  // The process's one lock: the state folder's "keyboard-owner.lock", this build's prefix.
  static KeyboardOwnership& shared();

  // True when this process owns the keyboard (now or from an earlier call). False when the folder
  // is not private, the file cannot be opened (a link is never followed) or another process holds it.
  bool acquire();
  // Who owns it, for the log: the file's first 256 bytes, trimmed, with control characters escaped
  // (anyone who can write the folder can write the file); "another Tamsel" when unreadable.
  std::string holderDescription() const;

  const std::filesystem::path& lockFile() const { return lockFile_; }

 private:
  std::filesystem::path lockFile_;
  std::string idPrefix_;
  std::mutex lock_;
  int descriptor_ = -1;
};

}  // namespace tamsel::app::capture
