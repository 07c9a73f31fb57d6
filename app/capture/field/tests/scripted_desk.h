#pragma once
// A scripted Accessibility interface and workspace: every answer is set by the test, and every
// read, write and parameterised request is recorded, so a test can show what was (never) asked.
// Answers can be changed while readers run on another queue (one lock).
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/workspace.h"

namespace tamsel::app::field::testing {

namespace ax = platform::accessibility;

inline ax::AXElementRef fieldElement(std::int32_t pid, std::int64_t id) {
  return {ax::AXElementRef::Kind::field, pid, id};
}
inline ax::AXElementRef windowElement(std::int32_t pid, std::int64_t id) {
  return {ax::AXElementRef::Kind::window, pid, id};
}

// The other application most scripted cases read, and its field.
inline constexpr std::int32_t targetPid = 4242;
inline const ax::AXElementRef targetField = fieldElement(targetPid, 7);

inline ax::RunningApplication runningApplication(std::int32_t pid) {
  ax::RunningApplication application;
  application.processIdentifier = pid;
  return application;
}
inline ax::WindowInfo windowInfo(std::int64_t number, std::int32_t ownerPid, ax::Rect bounds, bool onScreen = true) {
  return {number, ownerPid, bounds, onScreen, ""};
}

class ScriptedAccessibility final : public ax::Accessibility {
 public:
  using Answer = std::expected<ax::AXValue, ax::AXError>;
  using Parameterized = std::function<Answer(const ax::AXElementRef&, std::string_view, const ax::AXValue&)>;
  struct Write {
    ax::AXElementRef element;
    std::string attribute;
    bool operator==(const Write&) const = default;
  };

  explicit ScriptedAccessibility(std::int32_t ownPid = 100) : ownPid_(ownPid) {}

  bool trusted = true;
  bool secureInput = false;

  void set(const ax::AXElementRef& element, std::string_view attribute, Answer answer) {
    std::lock_guard lock(lock_);
    answers_[key(element, attribute)] = std::move(answer);
  }
  void settable(const ax::AXElementRef& element, std::string_view attribute, bool yes) {
    std::lock_guard lock(lock_);
    settable_[key(element, attribute)] = yes;
  }
  void onParameterized(Parameterized answer) {
    std::lock_guard lock(lock_);
    parameterized_ = std::move(answer);
  }
  // The application `pid`'s focused element.
  void focus(std::int32_t pid, const ax::AXElementRef& element) {
    set(applicationElement(pid), ax::AXNames::focusedUIElement, ax::AXValue{element});
  }

  std::vector<std::string> reads() const {
    std::lock_guard lock(lock_);
    return reads_;
  }
  std::vector<Write> writes() const {
    std::lock_guard lock(lock_);
    return writes_;
  }
  std::vector<ax::AXValue> parameters() const {
    std::lock_guard lock(lock_);
    return parameters_;
  }

  bool isProcessTrusted() const override { return trusted; }
  bool isSecureEventInputEnabled() const override { return secureInput; }
  std::int32_t processIdentifier() const override { return ownPid_; }
  Answer copyAttributeValue(const ax::AXElementRef& element, std::string_view attribute) const override {
    std::lock_guard lock(lock_);
    reads_.emplace_back(attribute);
    if (!trusted) return std::unexpected(ax::AXError::apiDisabled);
    auto found = answers_.find(key(element, attribute));
    if (found == answers_.end()) return std::unexpected(ax::AXError::attributeUnsupported);
    return found->second;
  }
  ax::AXError setAttributeValue(const ax::AXElementRef& element, std::string_view attribute, const ax::AXValue&) override {
    std::lock_guard lock(lock_);
    writes_.push_back({element, std::string(attribute)});
    return trusted ? ax::AXError::success : ax::AXError::apiDisabled;
  }
  std::expected<bool, ax::AXError> isAttributeSettable(const ax::AXElementRef& element,
                                                      std::string_view attribute) const override {
    std::lock_guard lock(lock_);
    auto found = settable_.find(key(element, attribute));
    if (found == settable_.end()) return std::unexpected(ax::AXError::attributeUnsupported);
    return found->second;
  }
  Answer copyParameterizedAttributeValue(const ax::AXElementRef& element, std::string_view attribute,
                                         const ax::AXValue& parameter) const override {
    Parameterized answer;
    {
      std::lock_guard lock(lock_);
      parameters_.push_back(parameter);
      answer = parameterized_;
    }
    if (!answer) return std::unexpected(ax::AXError::parameterizedAttributeUnsupported);
    return answer(element, attribute, parameter);
  }
  ax::AXError performAction(const ax::AXElementRef& element, std::string_view action) override {
    std::lock_guard lock(lock_);
    writes_.push_back({element, std::string(action)});
    return ax::AXError::success;
  }
  ax::AXError setMessagingTimeout(const ax::AXElementRef&, double) override { return ax::AXError::success; }

 private:
  using Key = std::tuple<int, std::int32_t, std::int64_t, std::string>;
  static Key key(const ax::AXElementRef& element, std::string_view attribute) {
    return {static_cast<int>(element.kind), element.pid, element.id, std::string(attribute)};
  }

  std::int32_t ownPid_;
  mutable std::mutex lock_;
  std::map<Key, Answer> answers_;
  std::map<Key, bool> settable_;
  Parameterized parameterized_;
  mutable std::vector<std::string> reads_;
  mutable std::vector<ax::AXValue> parameters_;
  std::vector<Write> writes_;
};

class ScriptedWorkspace final : public ax::Workspace {
 public:
  std::optional<ax::RunningApplication> front;
  std::vector<ax::RunningApplication> running;
  std::vector<ax::Rect> screenFrames{{0, 0, 1920, 1080}};
  std::vector<ax::WindowInfo> windows;

  std::optional<ax::RunningApplication> frontmostApplication() const override {
    ++frontmostReads;
    return front;
  }
  std::vector<ax::RunningApplication> runningApplications() const override { return running; }
  bool activate(std::int32_t pid) override {
    activations.push_back(pid);
    for (const auto& application : running) {
      if (application.processIdentifier == pid) return true;
    }
    return false;
  }
  std::vector<ax::Rect> screens() const override { return screenFrames; }
  std::vector<ax::WindowInfo> windowList(bool onScreenOnly) const override {
    std::lock_guard lock(lock_);
    ++windowListCalls;
    std::vector<ax::WindowInfo> out;
    for (const auto& window : windows) {
      if (!onScreenOnly || window.onScreen) out.push_back(window);
    }
    return out;
  }
  // The workspace's activation notice, with the application or without one.
  void announceActivation(std::optional<std::int32_t> pid) {
    platform::session::UserInfo info;
    if (pid) info[std::string(ax::WorkspaceNotifications::applicationKey)] = std::to_string(*pid);
    notificationCenter().post(ax::WorkspaceNotifications::didActivateApplication, info);
  }

  mutable int frontmostReads = 0;
  mutable int windowListCalls = 0;
  std::vector<std::int32_t> activations;

 protected:
  ax::Point mouseLocationTopLeft() const override { return {}; }

 private:
  mutable std::mutex lock_;
};

}  // namespace tamsel::app::field::testing
