#pragma once
// One remote dictation on a connection: audio admitted by the credit ledger is fed, in order, to a
// live engine session on the run's own task; transcripts, progress and credit go back through the
// outbox. Every run that sent liveReady sends exactly one liveDone.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>
#include "link/server/credit_ledger.h"
#include "link/server/link_engine.h"
#include "link/server/served_stream.h"
#include "platform/async/async_stream.h"

namespace tamsel::link {

class ServerConnection;

class LiveRun final : public ServedStream, public std::enable_shared_from_this<LiveRun> {
 public:
  LiveRun(protocol::StreamID id, std::shared_ptr<MacLinkEngineSession> session,
          std::shared_ptr<ServerConnection> connection);
  void start();
  void accept(protocol::AudioFrame frame) override;
  void cancel(const std::string& reason) override;
  // Closes the input after the audio already queued; only the first of finish and cancel counts.
  void finish();

 private:
  struct Audio {
    std::vector<float> samples;
    std::uint64_t bytes = 0;
    std::uint64_t through = 0;  // the sample index just after them
  };
  struct Cancel {
    std::string reason;
  };
  struct Finish {};
  using Input = std::variant<Audio, Cancel, Finish>;
  using InputStream = platform::async::AsyncStream<Input>;

  bool end(Input last);  // false when the run had already ended
  static platform::async::Async<void> run(std::shared_ptr<LiveRun> self, InputStream inputs);

  const protocol::StreamID id_;
  const std::shared_ptr<MacLinkEngineSession> session_;
  const std::shared_ptr<ServerConnection> connection_;
  CreditLedger ledger_;
  std::optional<InputStream> inputs_;  // handed to the task by start()
  InputStream::Continuation continuation_;
  std::mutex endedLock_;
  bool ended_ = false;
};

}  // namespace tamsel::link
