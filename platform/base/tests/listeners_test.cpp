#include "platform/base/listeners.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsel::platform {
namespace {

TEST(Listeners, ToldInOrderWithoutTheOnesRemovedMeanwhileAndNotTheOnesAdded) {
  Listeners<int> listeners;
  std::vector<std::string> told;
  std::uint64_t second = 0, added = 0;
  listeners.add([&](int value) {
    told.push_back("first " + std::to_string(value));
    listeners.remove(second);  // a view going away during the notification
    if (added == 0) added = listeners.add([&](int v) { told.push_back("added " + std::to_string(v)); });
  });
  second = listeners.add([&](int value) { told.push_back("second " + std::to_string(value)); });
  const std::uint64_t self = listeners.add([&](int value) {
    told.push_back("third " + std::to_string(value));
  });
  listeners.tell(1);
  EXPECT_EQ(told, (std::vector<std::string>{"first 1", "third 1"}));
  told.clear();
  listeners.remove(self);
  listeners.tell(2);
  EXPECT_EQ(told, (std::vector<std::string>{"first 2", "added 2"}));
  listeners.clear();
  EXPECT_TRUE(listeners.empty());
}

TEST(Listeners, AListenerMayRemoveItselfWhileItIsTold) {
  Listeners<> listeners;
  int calls = 0;
  std::uint64_t token = 0;
  token = listeners.add([&] {
    ++calls;
    listeners.remove(token);  // its own function object stays alive until it returns
  });
  listeners.tell();
  listeners.tell();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tamsel::platform
