#pragma once
// What the node tests share (beside the native tests' random secrets): the library's log lines (one sink per process, installed once through
// TamselLinkLog), nodes bound on a system-chosen port, and a node's ticket on loopback (its port read
// from the bind line).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/quic/tests/link_test_support.h"
#include "link/quic/link_handles.h"

namespace tamsel::link::testing {

class LinkLogRecord {
 public:
  static LinkLogRecord& shared() {
    static LinkLogRecord* const record = [] {
      auto* made = new LinkLogRecord();
      TamselLinkLog::install(5, [made](std::int32_t level, const std::string& target, const std::string& message) {
        std::lock_guard guard(made->lock_);
        made->lines_.push_back(std::to_string(level) + " " + target + " " + message);
        made->changed_.notify_all();
      });
      return made;
    }();
    return *record;
  }
  // Waits (a bound, not a timing) for a line holding `text`; the line, or empty.
  std::string waitFor(std::string_view text) {
    std::unique_lock guard(lock_);
    std::string found;
    changed_.wait_for(guard, std::chrono::seconds(10), [&] {
      const auto at = std::ranges::find_if(lines_, [&](const std::string& line) { return line.find(text) != std::string::npos; });
      if (at != lines_.end()) found = *at;
      return at != lines_.end();
    });
    return found;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

using quic::testing::randomSecret;

inline std::shared_ptr<TamselLinkNode> boundNode(std::uint32_t options) {
  LinkLogRecord::shared();
  auto node = TamselLinkNode::bind(randomSecret(), TamselLinkBindOptions::of({options, TamselLinkBindOptions::noRelay}), 0,
                                   std::nullopt);
  EXPECT_TRUE(node) << node.error().description();
  return node ? std::shared_ptr<TamselLinkNode>(std::move(*node)) : nullptr;
}

inline std::string loopbackTicket(const TamselLinkNode& node) {
  const std::string bound = LinkLogRecord::shared().waitFor("tamsel-link node bound id=" + node.id().hex());
  const auto at = bound.find("port=0.0.0.0:");
  EXPECT_NE(at, std::string::npos) << bound;
  if (at == std::string::npos) return {};
  return "tamsellink:" + node.id().hex() + "?addr=127.0.0.1%3A" + std::to_string(std::stoi(bound.substr(at + 13)));
}

}  // namespace tamsel::link::testing
