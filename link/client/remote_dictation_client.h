#pragma once
// RemoteDictationClient: dictates through another machine's link service. It opens a byte stream
// (plain TCP to an endpoint by default, or whatever an opener gives: a link stream, a local
// socket), says hello, opens one live stream, pushes 16 kHz samples under the server's credit and
// reports transcript text, status lines and the end through three callbacks. It also turns the
// server's progress reports into status lines: a gap of more than 0.6 s between reports, and a run
// of decodes that produced no new text; and it times finish() to the server's liveDone.
//
// One client serves one session. Callbacks run without the lock, on the protocol client's reader
// thread (transcripts, most status lines), on whichever thread ended the connection (onDone), or
// on the clock's timer thread; the protocol client and the timer hold the client weakly.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/client/audio_sender.h"
#include "link/client/protocol_client.h"
#include "link/client/remote_dictation_error.h"
#include "platform/async/async.h"
#include "platform/os/clock.h"
#include "protocol/wire/byte_stream.h"

namespace tamsel::link {

struct RemoteDictationEndpoint {
  static constexpr std::uint16_t defaultPort = 39673;  // the link's UDP port number
  bool enabled = false;
  std::string host;
  std::uint16_t port = defaultPort;
  // Enabled, with a host that is not blank; the port is not checked.
  bool isUsable() const;
  bool operator==(const RemoteDictationEndpoint&) const = default;
};

class RemoteDictationClient : public std::enable_shared_from_this<RemoteDictationClient> {
 public:
  using Opener = std::function<std::expected<std::shared_ptr<protocol::ByteStream>, RemoteDictationError>()>;
  using Text = std::function<void(const std::string&)>;
  using Done = std::function<void()>;

  struct Settings {
    Opener open;
    std::string deviceName = defaultDeviceName();
    protocol::ClientKind kind = protocol::ClientKind::device;
    std::optional<std::string> language;  // none: the server chooses
    platform::Clock::Duration answerTimeout = std::chrono::seconds(5);
    platform::Clock& clock = platform::Clock::monotonic();  // every instant and the answer timer
  };

  // Plain TCP to the endpoint (its `enabled` is not consulted), as this machine's name, a device.
  static std::shared_ptr<RemoteDictationClient> make(const RemoteDictationEndpoint& endpoint);
  static std::shared_ptr<RemoteDictationClient> make(Settings settings);

  // The host name of this machine.
  static std::string defaultDeviceName();
  // "<short version> (<build or ?>)" of this program's bundle; none without a short version. Every
  // link client of the application sends it in its hello.
  static std::optional<std::string> appBuild();
  // A bare TCP connect to the endpoint, closed at once; no hello.
  static platform::async::Async<std::expected<void, RemoteDictationError>> checkConnection(
      RemoteDictationEndpoint endpoint);

  // Connects, says hello, opens the live stream and returns once the server reports it ready.
  platform::async::Async<std::expected<void, RemoteDictationError>> start(Text onTranscript, Text onStatus,
                                                                          Done onDone);
  // Never blocks: counted and queued for the live stream; dropped without one.
  void send(std::vector<float> samples);
  void finish();
  // A new live stream on the same connection; the old one's queued audio is dropped.
  void restart();
  void cancel();
  void close();

 private:
  using Ready = std::expected<std::string, RemoteDictationError>;
  struct Live {
    protocol::StreamID id;
    std::shared_ptr<AudioSender> sender;
  };
  struct Quiet {
    std::uint64_t decode;
    std::uint64_t through;
    platform::Clock::Instant at;
  };

  explicit RemoteDictationClient(Settings settings) : settings_(std::move(settings)) {}
  void openLive(const std::shared_ptr<ProtocolClient>& client);
  void deliverReady(Ready result);
  void handle(const StreamEvent& event, protocol::StreamID id);
  std::optional<std::string> noteProgress(const protocol::LiveProgress& progress, platform::Clock::Instant now);
  void connectionEnded(const ProtocolClientError& error);
  platform::async::Async<Ready> waitReady(const std::shared_ptr<ProtocolClient>* client);

  const Settings settings_;
  std::mutex lock_;  // guards every field below
  std::shared_ptr<ProtocolClient> client_;
  std::optional<Live> live_;
  bool closed_ = false;
  std::function<void(Ready)> ready_;
  std::optional<Ready> readyResult_;
  std::optional<protocol::StreamID> finishing_;
  Text onTranscript_;
  Text onStatus_;
  Done onDone_;
  bool doneCalled_ = false;
  std::optional<platform::Clock::Instant> finishedAt_;
  std::int64_t transcripts_ = 0;
  std::optional<protocol::LiveProgress> lastProgress_;
  std::optional<platform::Clock::Instant> lastProgressAt_;
  std::optional<Quiet> quietSince_;
  std::int64_t samplesSent_ = 0;
};

}  // namespace tamsel::link
