#pragma once
// Keeping the machine from idle sleep while the user relies on it doing something in the background
// (serving video to a receiver). An inhibition holds while its handle lives; destroying the handle
// ends it. Beginning one never waits, and failing to (no logind, a refusal) is logged, nothing else:
// the work goes on without it.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::platform::session {

class IdleInhibition {
 public:
  virtual ~IdleInhibition() = default;
};

class IdleInhibitor {
 public:
  virtual ~IdleInhibitor() = default;
  // Any thread. `reason` is what the system shows as why sleep is held off.
  virtual std::unique_ptr<IdleInhibition> inhibit(std::string_view reason) = 0;
};

// The twin for tests: records each inhibition's reason and whether it has ended. Its handles may
// outlive it.
class RecordingIdleInhibitor final : public IdleInhibitor {
 public:
  RecordingIdleInhibitor();
  std::unique_ptr<IdleInhibition> inhibit(std::string_view reason) override;
  // Every reason given, in order, ended or not.
  std::vector<std::string> reasons() const;
  // How many inhibitions still hold.
  int held() const;

  struct Record;

 private:
  std::shared_ptr<Record> record_;
};

}  // namespace tamsel::platform::session
