#include "app/capture/keyboard_ownership.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/tamsel_identity.h"
#include "platform/os/user_folders.h"

namespace tamsel::app::capture {

namespace {

// The length of the UTF-8 sequence that starts at text[at], 0 when it is not one.
std::size_t sequenceLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                       : lead >= 0xF0 && lead < 0xF5                  ? 4
                                                                      : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return 0;
  }
  const auto second = static_cast<unsigned char>(text[at + 1 < text.size() ? at + 1 : at]);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second >= 0x90) return 0;  // above U+10FFFF
  return length;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

KeyboardOwnership::KeyboardOwnership(std::filesystem::path lockFile, std::string idPrefix)
    : lockFile_(std::move(lockFile)), idPrefix_(std::move(idPrefix)) {}

KeyboardOwnership::~KeyboardOwnership() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

KeyboardOwnership& KeyboardOwnership::shared() {
  static auto* ownership = [] {
    auto folder = platform::userStateFolder();
    return new KeyboardOwnership(folder ? *folder / "keyboard-owner.lock" : std::filesystem::path(),
                                 common::TamselIdentity::idPrefix());
  }();
  return *ownership;
}

bool KeyboardOwnership::acquire() {
  std::lock_guard guard(lock_);
  if (descriptor_ >= 0) return true;
  if (lockFile_.empty() || !platform::ensurePrivateFolder(lockFile_.parent_path())) return false;
  const int descriptor = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (descriptor < 0) return false;
  struct stat status{};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return false;
  }
  const std::string owner = idPrefix_ + " " + std::to_string(::getpid()) + "\n";
  if (::ftruncate(descriptor, 0) == 0) (void)!::pwrite(descriptor, owner.data(), owner.size(), 0);
  descriptor_ = descriptor;
  return true;
}

std::string KeyboardOwnership::holderDescription() const {
  const std::string unknown = "another Tamsel";
  const int descriptor = ::open(lockFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (descriptor < 0) return unknown;
  struct stat status{};
  std::string text(holderDescriptionLimit + 1, '\0');
  ssize_t got = -1;
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) got = ::pread(descriptor, text.data(), text.size(), 0);
  ::close(descriptor);
  if (got < 0) return unknown;
  const bool cut = static_cast<std::size_t>(got) > holderDescriptionLimit;
  text.resize(cut ? holderDescriptionLimit : static_cast<std::size_t>(got));
  for (std::size_t at = 0; at < text.size();) {
    const auto length = sequenceLength(text, at);
    if (length == 0 && cut && text.size() - at < 4) {
      text.resize(at);  // a character the limit cut in two
      break;
    }
    if (length == 0) return unknown;  // not UTF-8 text
    at += length;
  }
  std::string_view trimmed = text;
  while (!trimmed.empty() && isSpace(trimmed.front())) trimmed.remove_prefix(1);
  while (!trimmed.empty() && isSpace(trimmed.back())) trimmed.remove_suffix(1);

  std::string escaped;
  for (std::size_t at = 0; at < trimmed.size();) {
    const auto length = sequenceLength(trimmed, at);
    const auto byte = static_cast<unsigned char>(trimmed[at]);
    const bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(trimmed[at + 1]) < 0xA0;
    char code[8];
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte == '\n' || byte == '\r' || byte == '\t') {
      escaped += byte == '\n' ? "\\n" : byte == '\r' ? "\\r" : "\\t";
    } else if (length == 1 && (byte < 0x20 || byte == 0x7F)) {
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      escaped += code;
    } else if (c1) {
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned char>(trimmed[at + 1]));
      escaped += code;
    } else {
      escaped.append(trimmed.substr(at, length));
    }
    at += length;
  }
  return escaped;
}

}  // namespace tamsel::app::capture
