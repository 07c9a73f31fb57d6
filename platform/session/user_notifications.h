#pragma once
// Desktop notifications shown to the user ("the model is ready"). Posting never waits; without a
// notification server it is a logged no-op.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::session {

class UserNotifications {
 public:
  virtual ~UserNotifications() = default;
  // A later post with the same identifier replaces the earlier notification where the server can.
  virtual void post(std::string_view identifier, std::string_view title, std::string_view body) = 0;
};

// The twin for tests: keeps what was posted.
class RecordingUserNotifications final : public UserNotifications {
 public:
  struct Posted {
    std::string identifier;
    std::string title;
    std::string body;
    bool operator==(const Posted&) const = default;
  };
  void post(std::string_view identifier, std::string_view title, std::string_view body) override;
  std::vector<Posted> posted() const;

 private:
  mutable std::mutex lock_;
  std::vector<Posted> posted_;
};

}  // namespace tamsel::platform::session
