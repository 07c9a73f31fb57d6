#pragma once
// What the setup asks of launch at login: whether this program opens at login, and registering it
// to. The real form (an XDG autostart entry) comes with the settings' start-up section; until then
// the logging form stands in, and tests use the recording twin.
#include <expected>
#include <optional>
#include <string>

#include "platform/os/logger.h"

namespace tamsel::app {

class LoginItem {
 public:
  enum class Status { notRegistered, enabled, requiresApproval, notFound };
  virtual ~LoginItem() = default;
  // Main thread.
  virtual Status status() const = 0;
  // An error's text when the registration fails.
  virtual std::expected<void, std::string> registerItem() = 0;
};

class LoggingLoginItem final : public LoginItem {
 public:
  Status status() const override { return Status::notRegistered; }
  std::expected<void, std::string> registerItem() override {
    log_.info("launch at login was asked for; this build cannot register itself yet");
    return std::unexpected(std::string("this build has no launch at login yet"));
  }

 private:
  platform::Logger log_{"org.tamsel", "LoginItem"};
};

// The twin for tests: counts the registrations and fails them when told to.
class RecordingLoginItem final : public LoginItem {
 public:
  Status status() const override { return current; }
  std::expected<void, std::string> registerItem() override {
    ++registrations;
    if (failure) return std::unexpected(*failure);
    current = Status::enabled;
    return {};
  }
  Status current = Status::notRegistered;
  std::optional<std::string> failure;
  int registrations = 0;
};

}  // namespace tamsel::app
