#pragma once
// One caption window on a connection: the client streams the window's audio under credit into a
// LinkedPCM, the engine's reporting captioner reads it on the run's own task, and every captioned
// segment, then the window's report, goes back through the outbox. Credit is granted as the
// captioner reads. Every run that sent captionAccepted sends exactly one captionDone with a report.
//
// Locks: the cancel reason and the task each have their own, never held together; the LinkedPCM's
// consumed callback takes only the ledger's lock and the outbox.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/captions/caption_engine.h"
#include "link/server/credit_ledger.h"
#include "link/server/linked_pcm.h"
#include "link/server/served_stream.h"
#include "platform/async/task.h"
#include "protocol/service/caption_segment.h"
#include "protocol/service/caption_start.h"

namespace tamsel::link {

class ServerConnection;

class CaptionRun final : public ServedStream, public std::enable_shared_from_this<CaptionRun> {
 public:
  CaptionRun(protocol::CaptionStart start, std::shared_ptr<engine::ReportingCaptionEngine> captioner,
             std::shared_ptr<ServerConnection> connection);
  void start();
  void accept(protocol::AudioFrame frame) override;
  // The first reason counts; wakes the captioner's read and cancels the task.
  void cancel(const std::string& reason) override;

 private:
  std::optional<std::string> cancelReason();
  std::string window() const;  // "0.0–30.0 s"
  static platform::async::Async<void> run(std::shared_ptr<CaptionRun> self);

  const protocol::CaptionStart request_;
  const std::shared_ptr<engine::ReportingCaptionEngine> captioner_;
  const std::shared_ptr<ServerConnection> connection_;
  std::shared_ptr<CreditLedger> ledger_;
  int64_t readThrough_;
  std::shared_ptr<LinkedPCM> pcm_;
  protocol::WordTiming wordTiming_;

  std::mutex reasonLock_;
  std::optional<std::string> reason_;
  std::mutex taskLock_;
  std::optional<platform::async::Task<void>> task_;
};

}  // namespace tamsel::link
