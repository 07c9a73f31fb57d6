// The protocol server's connection: any bytes from a peer, handled as a local program's connection
// (handshake, admission, dispatch, credit, live runs on an engine that answers at once, and file
// jobs on a job manager over a fresh store whose engine commits a window per 400 samples). The
// connection must end (the stream ends after the input) without a crash, and let go of the server.
#include <chrono>
#include <mutex>
#include <thread>

#include "fuzz/support/fuzz_target.h"
#include "link/jobs/file_job_manager.h"
#include "link/server/protocol_server.h"
#include "platform/async/task.h"
#include "platform/testing/temp_folder.h"

namespace {

using tamsel::platform::async::Async;

// The peer's bytes, handed out in pieces of up to 7 bytes; what the server writes is dropped.
class InputStream final : public tamsel::protocol::ByteStream {
 public:
  explicit InputStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::string label() const override { return "fuzz"; }
  std::expected<std::vector<std::uint8_t>, tamsel::protocol::ByteStreamError> read(std::size_t capacity) override {
    std::lock_guard lock(mutex_);
    if (closed_) return std::vector<std::uint8_t>{};
    const std::size_t n = std::min({capacity, bytes_.size() - at_, std::size_t{7}});
    std::vector<std::uint8_t> piece(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return piece;
  }
  std::expected<void, tamsel::protocol::ByteStreamError> write(std::span<const std::uint8_t>) override { return {}; }
  void close() override {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool closed_ = false;
};

class Session final : public tamsel::link::MacLinkEngineSession {
 public:
  Async<tamsel::link::EngineResult<std::string>> feed(std::vector<float> samples) override {
    co_return std::string(samples.size() % 5, 'a');
  }
  Async<tamsel::link::EngineResult<std::string>> finish() override { co_return std::string("done"); }
  Async<void> abandon() override { co_return; }
};

class Engine final : public tamsel::link::MacLinkEngine {
 public:
  using MacLinkEngine::openSession;
  Async<tamsel::link::EngineResult<std::shared_ptr<tamsel::link::MacLinkEngineSession>>> openSession(
      std::optional<std::string>) override {
    co_return std::make_shared<Session>();
  }
  bool offersMods() const override { return true; }
};

// Commits one window per 400 samples, with a checkpoint that names where it goes on.
class JobRun final : public tamsel::link::FileJobRun {
 public:
  explicit JobRun(std::int64_t window) : window_(window) {}
  tamsel::protocol::JobProvenance provenance() const override { return {}; }
  std::int64_t resumedAtWindow() const override { return window_; }
  std::int64_t audioResumeFromSample() const override { return window_ * 400; }
  bool isComplete() const override { return complete_; }
  Commits append(std::span<const float> samples) override {
    pending_ += static_cast<std::int64_t>(samples.size());
    std::vector<tamsel::link::FileJobCommit> commits;
    for (; pending_ >= 400; pending_ -= 400) commits.push_back(commit());
    return commits;
  }
  Commits finish() override {
    complete_ = true;
    if (pending_ == 0) return std::vector<tamsel::link::FileJobCommit>{};
    pending_ = 0;
    return std::vector{commit()};
  }
  void close() override {}

 private:
  tamsel::link::FileJobCommit commit() {
    tamsel::link::FileJobCommit c;
    c.window.index = static_cast<std::uint32_t>(window_++);
    c.window.text = "w";
    c.audioResumeFromSample = window_ * 400;
    c.checkpoint = {static_cast<std::uint8_t>(window_)};
    return c;
  }
  std::int64_t window_;
  std::int64_t pending_ = 0;
  bool complete_ = false;
};

class JobEngine final : public tamsel::link::FileJobEngine {
 public:
  Async<std::expected<std::shared_ptr<tamsel::link::FileJobRun>, tamsel::link::FileJobEngineError>> makeRun(
      tamsel::link::FileJobSetup setup) override {
    co_return std::make_shared<JobRun>(setup.checkpoint && !setup.checkpoint->empty() ? setup.checkpoint->front() : 0);
  }
  std::int64_t windowSamples() const override { return 400; }
  std::int64_t typicalAdvanceSamples() const override { return 400; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsel::link;
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  ProtocolServerConfig config;
  config.engine = std::make_shared<Engine>();
  config.serverName = [] { return std::string("fuzz"); };
  config.limits = {1 << 20, 4096, 8};
  config.admission = [](const PeerIdentity& peer, const tamsel::protocol::Hello&) {
    return TamselAdmission::decide(peer, [](const EndpointID&) { return true; }, "K4HX7QM2WL");
  };
  tamsel::platform::testing::TempFolder folder("fuzzjobs");
  auto jobs = FileJobManager::make(folder.path() / "jobs", std::make_shared<JobEngine>(), [](const std::string&) {},
                                   tamsel::platform::Clock::monotonic());
  TAMSEL_CHECK(jobs.has_value(), "protocol_server: the job store did not open");
  config.jobs = *jobs;
  auto server = std::make_shared<ProtocolServer>(std::move(config));
  server->serve(std::make_shared<InputStream>(std::vector<std::uint8_t>(data, data + size)),
                PeerIdentity::local({"org.tamsel.fuzz", "K4HX7QM2WL", 1, true, std::nullopt}));
  for (int i = 0; i < 60000 && server.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
  TAMSEL_CHECK(server.use_count() == 1, "protocol_server: the connection did not end after its input");
  tamsel::platform::async::detached((*jobs)->stop()).wait();
  return 0;
}
