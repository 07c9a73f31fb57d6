#include "link/quic/log_forwarding.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "link/quic/tamsel_link.h"

namespace tamsel::link::quic {
namespace {

struct Delivered {
  void* context;
  std::int32_t level;
  std::string target;
  std::string message;
};

std::mutex deliveredLock;
std::vector<Delivered> delivered;

void record(void* context, std::int32_t level, const char* target, const char* message) {
  std::lock_guard lock(deliveredLock);
  delivered.push_back({context, level, target, message});
}

std::vector<Delivered> take() {
  std::lock_guard lock(deliveredLock);
  return std::exchange(delivered, {});
}

// The sink is process-wide: the tests run in this order, the first before any callback is set.
TEST(LogForwardingTest, NothingIsDeliveredBeforeACallback) {
  emitLog(LogLevel::error, logTarget, "early");
  EXPECT_FALSE(logAdmits(LogLevel::error, logTarget));
  tamsel_link_set_log_callback(nullptr, nullptr, 5);
  EXPECT_FALSE(logAdmits(LogLevel::error, logTarget));
  EXPECT_TRUE(take().empty());
}

TEST(LogForwardingTest, LevelsFilterOwnAndStackTargets) {
  const struct {
    std::int32_t configured;
    LogLevel level;
    std::string_view target;
    bool admitted;
  } cases[] = {
      {0, LogLevel::error, logTarget, true},         {-7, LogLevel::warn, logTarget, false},
      {1, LogLevel::warn, "ngtcp2", false},          {2, LogLevel::warn, "ngtcp2", true},
      {3, LogLevel::info, "ngtcp2", true},           {3, LogLevel::debug, logTarget, false},
      {4, LogLevel::debug, "tamsel_link::ffi", true}, {4, LogLevel::debug, "ngtcp2", false},
      {4, LogLevel::debug, "tamsel_lin", false},     {4, LogLevel::trace, logTarget, false},
      {5, LogLevel::trace, "ngtcp2", true},          {9, LogLevel::trace, logTarget, true},
  };
  for (const auto& c : cases) {
    tamsel_link_set_log_callback(record, nullptr, c.configured);
    EXPECT_EQ(logAdmits(c.level, c.target), c.admitted) << c.configured << " " << c.target;
    emitLog(c.level, c.target, "m");
    EXPECT_EQ(take().size(), c.admitted ? 1u : 0u) << c.configured << " " << c.target;
  }
}

TEST(LogForwardingTest, LinesPutTheMessageFirstAndDropNuls) {
  int context = 0;
  tamsel_link_set_log_callback(record, &context, 4);
  emitLog(LogLevel::info, logTarget, "allowlist replaced", {{"count", 2}});
  emitLog(LogLevel::debug, logTarget, "only");
  emitLog(LogLevel::warn, logTarget, "", {{"remote", "0a1b2c3d4e"}, {"open", true}, {"port", std::uint16_t{39673}}});
  emitLog(LogLevel::error, std::string_view("tam\0x", 5), std::string_view("a\0b", 3), {{"why", std::string_view("c\0d", 3)}});
  const auto events = take();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].message, "allowlist replaced count=2");
  EXPECT_EQ(events[0].level, 3);
  EXPECT_EQ(events[0].target, "tamsel_link");
  EXPECT_EQ(events[0].context, &context);
  EXPECT_EQ(events[1].message, "only");
  EXPECT_EQ(events[2].message, "remote=0a1b2c3d4e open=true port=39673");
  EXPECT_EQ(events[3].target, "");
  EXPECT_EQ(events[3].message, "ab why=cd");
}

TEST(LogForwardingTest, ANullCallbackKeepsTheOneInForce) {
  tamsel_link_set_log_callback(record, nullptr, 2);
  tamsel_link_set_log_callback(nullptr, nullptr, 5);
  emitLog(LogLevel::info, logTarget, "dropped");
  emitLog(LogLevel::warn, logTarget, "kept");
  const auto events = take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "kept");
}

}  // namespace
}  // namespace tamsel::link::quic
