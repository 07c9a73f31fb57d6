#pragma once
// RemoteCaptionEngine: a caption engine whose captioning runs on a link server. Each window opens its
// own connection through the opener, sends captionStart, streams the window's audio up to the
// server's read-through under the server's credit, and hands the segments it receives back as engine
// values; captionDone ends the window. A consumer that stops reading ends the window as "cancelled"
// (captionCancel is sent). Each window ends once, with one log line ("CAPTIONS window …") and one
// CaptionWindowEnd.
//
// Threads: each window runs on its own thread (named "caption window": Linux keeps 15 bytes of a
// name), which opens the connection, sends the start and the audio, and holds the window until its
// end; the protocol client's reader thread delivers the answers; the clock's wake thread times the
// answer. The engine keeps the threads of its running windows (a finished one is joined when the
// next window starts) and, when destroyed, closes its windows and joins them. Lock order: the window's lock and the audio sender's are never held together.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <atomic>
#include <thread>
#include <vector>

#include "engine/captions/caption_engine.h"
#include "link/client/protocol_client.h"
#include "platform/os/clock.h"
#include "protocol/service/caption_segment.h"

namespace tamsel::link {

struct CaptionWindowEnd {
  int64_t from = 0;
  int64_t to = 0;
  std::string outcome;  // "done", "cancelled" or "failed: <error>"
  std::optional<double> readySeconds;
  std::optional<double> firstSegmentSeconds;
  double totalSeconds = 0;
  int64_t segments = 0;
  int64_t audioSamplesSent = 0;
  std::optional<engine::CaptionWindowReport> report;
  bool operator==(const CaptionWindowEnd&) const = default;
};

class RemoteCaptionWindow;

class RemoteCaptionEngine final : public engine::CaptionEngine {
 public:
  using Open = std::function<std::expected<std::shared_ptr<protocol::ByteStream>, std::string>()>;
  struct Options {
    std::string clientName;
    protocol::ClientKind clientKind = protocol::ClientKind::application;
    std::optional<std::string> build;  // this program's version, for the hello
    std::optional<engine::CaptionLanguage> sourceLanguage;
    std::vector<engine::CaptionLanguage> targets;
    engine::CaptionEngineKind engine = engine::CaptionEngineKind::segments;
    std::optional<std::map<std::string, std::string>> streamingSettings;
    platform::Clock::Duration answerTimeout = std::chrono::seconds(10);
    std::function<void(const std::string&)> log;
    std::function<void(const CaptionWindowEnd&)> onWindowEnd;
    std::function<void(const protocol::CaptionSegment&)> onWireSegment;
    platform::Clock* clock = &platform::Clock::monotonic();
  };

  RemoteCaptionEngine(Open open, Options options);
  ~RemoteCaptionEngine() override;

  // from, to and the source's count must be non-negative (they travel unsigned).
  platform::async::AsyncStream<engine::CaptionedSegment> captions(std::shared_ptr<const engine::PCMSource> source,
                                                                  int64_t from, std::optional<int64_t> to) override;
  // The windows whose threads still run (finished ones are joined first).
  std::size_t heldWindows();

 private:
  struct Running {
    std::weak_ptr<RemoteCaptionWindow> window;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void reapLocked();

  const Open open_;
  const Options options_;
  const protocol::Hello hello_;
  std::mutex lock_;
  std::vector<Running> running_;
};

}  // namespace tamsel::link
