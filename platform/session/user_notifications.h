#pragma once
// Desktop notifications shown to the user ("the model is ready"). Posting never waits; without a
// notification server it is a logged no-op. A click on a notification (its default action) reaches
// the click handler with the notification's identifier.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::session {

class UserNotifications {
 public:
  virtual ~UserNotifications() = default;
  // Told, on any thread, why a post was not shown (no server, a refusal, a text the bus cannot carry).
  using PostFailed = std::function<void(const std::string& error)>;
  // A later post with the same identifier replaces the earlier notification where the server can.
  virtual void post(std::string_view identifier, std::string_view title, std::string_view body,
                    PostFailed failed = {}) = 0;
  // Whether notifications can be shown: granted, or not with the reason; the answer comes on any
  // thread. On the desktop this asks whether a notification server answers.
  virtual void requestAuthorization(std::function<void(bool granted, const std::string& error)> answer) = 0;
  // Called on any thread with the identifier of a notification the user clicked; replaces the previous one.
  virtual void setClickHandler(std::function<void(const std::string& identifier)> clicked) = 0;
};

// The twin for tests: keeps what was posted, answers the authorisation as set, at once, and
// clicks when told.
class RecordingUserNotifications final : public UserNotifications {
 public:
  struct Posted {
    std::string identifier;
    std::string title;
    std::string body;
    bool operator==(const Posted&) const = default;
  };
  void post(std::string_view identifier, std::string_view title, std::string_view body, PostFailed failed = {}) override;
  void requestAuthorization(std::function<void(bool granted, const std::string& error)> answer) override;
  void setClickHandler(std::function<void(const std::string& identifier)> clicked) override;
  std::vector<Posted> posted() const;
  // The user clicking the notification `identifier`: false when no handler is set.
  bool click(const std::string& identifier);

  // Non-empty: every post is recorded and then fails with this text.
  std::string postFailure;
  // What requestAuthorization answers, and how often it was asked.
  bool granted = true;
  std::string error;
  int authorizationRequests = 0;

 private:
  mutable std::mutex lock_;
  std::vector<Posted> posted_;
  std::function<void(const std::string&)> clicked_;
};

}  // namespace tamsel::platform::session
