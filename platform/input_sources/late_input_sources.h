#pragma once
// The input sources of a session whose input-method framework may start after this program (an IBus
// daemon started by hand or by a late autostart entry): while none answers, each call tries to reach
// it again, at most once every `retryInterval`, and until then every change fails with
// noInputMethodService and the lists are empty. Once reached, every call goes to it. So the setup's
// "Check again" sees a daemon that was not there when the program started. A framework whose service
// ended (the daemon quit or restarted) is let go and reached again the same way; serviceStarted is
// posted when one answers after such an end.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/input_sources/input_sources.h"
#include "platform/os/clock.h"

namespace tamsel::platform::input_sources {

class LateInputSources final : public InputSources {
 public:
  static constexpr auto retryInterval = std::chrono::seconds(2);
  // `connect` reaches the framework or gives null (it may block for its own bound).
  using Connect = std::function<std::unique_ptr<InputSources>()>;

  // `reached`: the framework, when it answered already.
  LateInputSources(session::NotificationCenter& center, Clock& clock, Connect connect,
                   std::unique_ptr<InputSources> reached = nullptr);

  std::int32_t registerInputSource(const InputSource& descriptor) override;
  std::int32_t enable(const std::string& sourceID) override;
  std::int32_t disable(const std::string& sourceID) override;
  std::int32_t select(const std::string& sourceID) override;
  std::expected<std::int32_t, std::string> openApplication(const std::string& executable) override;
  std::optional<std::chrono::system_clock::time_point> loginStartedAt() const override;
  // Whether the framework has been reached.
  bool connected() const;
  // Whether it has been reached and still answers; tries to reach it as any call does.
  bool alive() const override;
  bool asksBeforeEnabling() const override;
  bool startsEngineOnSelect() const override;

 protected:
  std::vector<InputSource> all() const override;

 private:
  // The reached framework, trying again when the interval has passed; null while there is none.
  InputSources* reached() const;

  Clock& clock_;
  Connect connect_;
  mutable std::mutex lock_;
  mutable std::unique_ptr<InputSources> sources_;
  mutable std::optional<Clock::Instant> lastTry_;
  mutable bool lost_ = false;  // a reached framework's service ended since
};

}  // namespace tamsel::platform::input_sources
