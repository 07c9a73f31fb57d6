#pragma once
// LinkService: the application's link service as the runtime singleton drives it: attached to the
// speech engine once while the runtime is built, stopped during the shutdown. NullLinkService stands
// in while this build has no link service: it serves nothing and says so once.
#include <functional>
#include <string_view>

#include "app/runtime/runtime_engine.h"

namespace tamsel::app {

class LinkService {
 public:
  virtual ~LinkService() = default;
  // Main thread, once; never fails.
  virtual void attach(RuntimeEngine& engine) = 0;
  // Main thread; returns at once.
  virtual void stop() = 0;
};

class NullLinkService final : public LinkService {
 public:
  static constexpr std::string_view unavailableLine = "Link service is not part of this build; nothing is served";

  // `log` gets the one line at attach.
  explicit NullLinkService(std::function<void(std::string_view)> log) : log_(std::move(log)) {}
  void attach(RuntimeEngine&) override { log_(unavailableLine); }
  void stop() override {}

 private:
  std::function<void(std::string_view)> log_;
};

}  // namespace tamsel::app
