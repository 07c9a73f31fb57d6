#pragma once
// The audio of a stream job, as one served stream of a connection: frames admitted by the stream's
// credit ledger wait in memory until the job runner takes them, and credit goes back as the runner
// feeds them. Never written to disk: after a lost connection the client sends again from the job's
// resume point, on a new stream.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/server/credit_ledger.h"
#include "link/server/served_stream.h"
#include "protocol/wire/identifiers.h"

namespace tamsel::link {

class FileJobManager;
class ServerConnection;

class JobAudioStream final : public ServedStream, public std::enable_shared_from_this<JobAudioStream> {
 public:
  struct Taken {
    std::vector<float> samples;
    bool ended = false;         // the end of audio came and nothing is left pending
    std::uint64_t through = 0;  // one past the last sample taken
  };

  // The stream registered on `connection` under `id`, or none when the connection refused the id
  // (it has replied itself).
  static std::shared_ptr<JobAudioStream> register_(protocol::StreamID id, protocol::JobID job,
                                                  std::uint64_t firstSample,
                                                  const std::shared_ptr<ServerConnection>& connection,
                                                  const std::shared_ptr<FileJobManager>& manager);
  JobAudioStream(protocol::StreamID id, protocol::JobID job, std::uint64_t firstSample,
                 const std::shared_ptr<ServerConnection>& connection, const std::shared_ptr<FileJobManager>& manager,
                 std::uint64_t initialCredit);

  void accept(protocol::AudioFrame frame) override;
  void cancel(const std::string& reason) override;

  Taken take(std::uint64_t max);
  void consumed(std::uint64_t bytes, std::uint64_t through);
  void detachFromConnection();
  void finishFromConnection();

  protocol::StreamID id() const { return id_; }
  std::uint64_t firstSample() const { return firstSample_; }
  bool belongsTo(const ServerConnection* connection) const;
  bool hasPending() const;
  bool hasEnded() const;
  // Samples received so far: one past the last one admitted.
  std::uint64_t received() const;

 private:
  void leaveConnection(bool ended);

  const protocol::StreamID id_;
  const protocol::JobID job_;
  const std::uint64_t firstSample_;
  const std::weak_ptr<ServerConnection> connection_;
  const ServerConnection* const connectionKey_;
  const std::weak_ptr<FileJobManager> manager_;
  CreditLedger ledger_;
  mutable std::mutex lock_;  // guards the four fields below; never held while taking another lock
  std::vector<float> pending_;
  std::uint64_t fedThrough_;
  bool ended_ = false;
  bool detached_ = false;
};

}  // namespace tamsel::link
