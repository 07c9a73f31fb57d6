#pragma once
// Launch at login: the application's XDG autostart entry, "$XDG_CONFIG_HOME/autostart/<application
// id>.desktop" (~/.config when the variable is unset or not absolute). register writes the entry
// atomically (a temporary file beside it, renamed): Type=Application, Exec = this installation's
// program quoted by the Desktop Entry rules, with "--autostart". unregister removes it when it is
// ours. The status is enabled exactly when the entry is ours (its Exec starts this program) and not
// Hidden=true: a desktop's "disable" sets Hidden, and a foreign entry of the same name is not ours.
// Blocking file work: callers run it off the main thread.
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsel::platform::session {

class LoginItem {
 public:
  enum class Status { notRegistered, enabled, requiresApproval, notFound };
  virtual ~LoginItem() = default;
  virtual Status status() const = 0;
  // An error's text when the change fails.
  virtual std::expected<void, std::string> registerItem() = 0;
  virtual std::expected<void, std::string> unregisterItem() = 0;
};

class XdgLoginItem final : public LoginItem {
 public:
  // `autostart`: the folder the entry goes in; `program`: the absolute path the entry starts.
  XdgLoginItem(std::filesystem::path autostart, std::string applicationID, std::filesystem::path program);
  // "$XDG_CONFIG_HOME/autostart", else "$HOME/.config/autostart"; none without either.
  static std::optional<std::filesystem::path> autostartFolder();

  Status status() const override;
  std::expected<void, std::string> registerItem() override;
  std::expected<void, std::string> unregisterItem() override;

  const std::filesystem::path& entryPath() const { return entry_; }

 private:
  bool ours() const;
  std::filesystem::path entry_;
  std::string applicationID_;
  std::filesystem::path program_;
};

// What an autostart entry says, from its [Desktop Entry] group.
struct AutostartEntry {
  std::vector<std::string> exec;  // the Exec value split into its arguments; empty without one
  bool hidden = false;            // Hidden=true
  bool operator==(const AutostartEntry&) const = default;
};
// None when the text is not a desktop entry (no [Desktop Entry] group) or an Exec value cannot be
// split (an unterminated quote, a reserved character outside quotes).
std::optional<AutostartEntry> parseAutostartEntry(std::string_view text);
// The entry register writes; none when the program path cannot be written in one (a control character).
std::optional<std::string> autostartEntryText(std::string_view name, const std::filesystem::path& program);

// The twin for tests (and the refusing item of a session without autostart entries): counts the
// changes and fails them when told to. The changes run on the shared pool while the caller reads the
// counts and the status, hence the atomics.
class RecordingLoginItem final : public LoginItem {
 public:
  RecordingLoginItem() = default;
  explicit RecordingLoginItem(std::string refusal) : failure(std::move(refusal)) {}
  Status status() const override { return current; }
  std::expected<void, std::string> registerItem() override {
    ++registrations;
    if (failure) return std::unexpected(*failure);
    current = Status::enabled;
    return {};
  }
  std::expected<void, std::string> unregisterItem() override {
    ++unregistrations;
    if (failure) return std::unexpected(*failure);
    current = Status::notRegistered;
    return {};
  }
  std::atomic<Status> current = Status::notRegistered;
  std::optional<std::string> failure;  // set before the changes it fails
  std::atomic<int> registrations = 0;
  std::atomic<int> unregistrations = 0;
};

}  // namespace tamsel::platform::session
