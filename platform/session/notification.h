#pragma once
// What both notification centres carry: a name, a text-to-text dictionary, and the token and
// delivery queue of an observer.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace tamsel::platform {
class MainQueue;
class SerialQueue;
}  // namespace tamsel::platform

namespace tamsel::platform::session {

// The user information of a notification (between processes it travels as a{ss}).
using UserInfo = std::map<std::string, std::string>;

struct Notification {
  std::string name;
  UserInfo userInfo;
  bool operator==(const Notification&) const = default;
};

// Where an observer's block runs: a callable that queues a closure on the observer's executor and
// returns at once (never runs it inline). Any executor with a "post" fits.
using DeliveryQueue = std::function<void(std::function<void()>)>;
DeliveryQueue deliverOn(const SerialQueue& queue);
DeliveryQueue deliverOn(MainQueue& queue);

// Names one observer for removal; tokens are never reused within a centre.
struct ObserverToken {
  std::uint64_t id = 0;
  bool operator==(const ObserverToken&) const = default;
};

using ObserverBlock = std::function<void(const Notification&)>;

}  // namespace tamsel::platform::session
