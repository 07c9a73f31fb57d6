// Session: the injection task. Plays injected samples into ch0 as if the microphone delivered them
// (paced to the rate on the session's clock), waits until capture has taken them all, ends the
// session with the injected end mode and feeds a short silent tail while that end runs.
#include <algorithm>

#include "app/coordination/session.h"
#include "platform/async/cancellation.h"
#include "platform/async/sleep.h"

namespace tamsel::app::coordination {

using platform::async::Async;

Async<void> Session::runInjection(std::shared_ptr<Session> self, Injection injection,
                                  std::shared_ptr<capture::SamplePipeline> ch0) {
  platform::Clock& clock = *self->services_.clock;
  std::optional<std::chrono::nanoseconds> interval;
  if (injection.rateMultiple > 0)
    interval = std::chrono::nanoseconds(static_cast<std::int64_t>(20'000'000.0 / injection.rateMultiple));
  // Chunk k is due at the start plus k intervals: a late wake shortens the next wait rather than
  // pushing every chunk after it later, so the injected audio keeps its rate on a busy machine.
  const platform::Clock::Instant start = clock.now();
  std::int64_t sent = 0;
  auto pace = [&]() -> Async<void> {
    if (!interval) co_return;
    ++sent;
    auto sleeping = platform::async::sleepUntil(start + *interval * sent, clock);
    (void)co_await sleeping;
  };

  const auto& samples = injection.samples;
  for (std::size_t offset = 0; offset < samples.size(); offset += injectionChunk) {
    if (platform::async::isCancelled()) co_return;
    const auto end = std::min(samples.size(), offset + injectionChunk);
    ch0->send(capture::SampleArray(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(offset),
                                                      samples.begin() + static_cast<std::ptrdiff_t>(end))));
    auto pacing = pace();
    co_await pacing;
  }

  const auto wanted = static_cast<std::int64_t>(samples.size());
  while (self->diag_->snapshot().capturedSamples < wanted) {
    if (platform::async::isCancelled()) co_return;
    auto polling = platform::async::sleep(std::chrono::milliseconds(1), clock);
    (void)co_await polling;
  }

  const capture::EndMode mode = injection.endMode.value_or(capture::EndMode::commit(false));
  auto ending = platform::async::spawn(self->executor(), [self, mode]() -> Async<void> {
    if (self->didComplete_) co_return;
    // The end awaits the session's tasks, and this one waits for the end: it leaves them first.
    self->injectionTask_.reset();
    auto end = self->end(mode, nullptr);
    co_await end;
  });

  // The tail lets a commit that is still voicing drain; sent before capture has seen the end's
  // request, unpaced, it would be used up first and leave the drain waiting for audio forever.
  while (!ending.isFinished() && !self->drainSignal_->get()) {
    if (platform::async::isCancelled()) break;
    auto polling = platform::async::sleep(std::chrono::milliseconds(1), clock);
    (void)co_await polling;
  }
  for (int i = 0; i < injectionTailChunks; ++i) {
    if (platform::async::isCancelled()) break;
    ch0->send(capture::SampleArray(std::vector<float>(injectionChunk, 0.0f)));
    auto pacing = pace();
    co_await pacing;
  }
  co_await ending.value();
}

}  // namespace tamsel::app::coordination
