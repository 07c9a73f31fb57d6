#include "protocol/links/socket_channel.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/os/clock.h"

namespace tamsel::protocol {
namespace {

using namespace std::chrono_literals;

Frame messageFrame(std::size_t bodyBytes, std::uint8_t fill = 'x') {
  return Frame::message(Bytes(bodyBytes - 1, fill));  // the kind byte makes up the body
}

// One channel over one end of a socket pair; the test holds the other end raw.
class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    peer_ = ends[1];
    channel_ = TamselSocketChannel::make(
        ends[0],
        [this](const std::string& line) {
          std::lock_guard guard(lock_);
          logs_.push_back(line);
        },
        [this](std::vector<std::uint8_t> body) {
          std::lock_guard guard(lock_);
          bodies_.push_back(std::move(body));
          changed_.notify_all();
        },
        [this] {
          std::lock_guard guard(lock_);
          ++closes_;
          changed_.notify_all();
        },
        clock_);
  }
  void TearDown() override {
    channel_->close();
    // Both threads hold the channel while they run; once they are gone nothing calls back here.
    while (channel_.use_count() > 1) std::this_thread::yield();
    // The count is read without ordering: the lock the callbacks last held orders their end before
    // the fixture's members go.
    std::lock_guard guard(lock_);
    if (peer_ >= 0) ::close(peer_);
  }
  void writeRaw(const Bytes& bytes) { ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Waits (bounded) until `ready` holds under the lock.
  template <class Ready>
  bool waitFor(Ready ready) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 30s, ready);
  }
  Bytes readRaw(std::size_t count) {
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count) {
      ssize_t n = ::read(peer_, bytes.data() + got, count - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }
  // Sends a frame that fills the socket, then waits until the writer has taken it: the writer is
  // then blocked in send and everything queued after it stays in the outbox.
  void blockWriter() {
    ASSERT_TRUE(channel_->send(messageFrame(TamselSocketChannel::maxFrame)));
    while (!channel_->queuedFrames().empty()) std::this_thread::yield();
  }

  int peer_ = -1;
  platform::ManualClock clock_;  // times the flush waits: only the test moves it
  std::shared_ptr<TamselSocketChannel> channel_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> logs_;
  std::vector<std::vector<std::uint8_t>> bodies_;
  int closes_ = 0;
};

TEST_F(Channel, CutsBodiesOutOfAnyReadPattern) {
  Bytes two = Frame::message(Bytes{'{', '}'}).encoded();
  Bytes empty{0, 0, 0, 0};
  two.insert(two.end(), empty.begin(), empty.end());
  writeRaw(two);  // two frames in one write, the second an empty body
  Bytes slow = Frame::message(Bytes{'a', 'b', 'c'}).encoded();
  for (std::uint8_t byte : slow) writeRaw({byte});  // one byte at a time
  ASSERT_TRUE(waitFor([this] { return bodies_.size() == 3; }));
  EXPECT_EQ(bodies_[0], (std::vector<std::uint8_t>{0, '{', '}'}));
  EXPECT_TRUE(bodies_[1].empty());
  EXPECT_EQ(bodies_[2], (std::vector<std::uint8_t>{0, 'a', 'b', 'c'}));
}

TEST_F(Channel, AcceptsOneMebibyteAndDisconnectsAboveIt) {
  Bytes largest = messageFrame(TamselSocketChannel::maxFrame).encoded();
  std::thread writer([&] { writeRaw(largest); });
  ASSERT_TRUE(waitFor([this] { return bodies_.size() == 1; }));
  writer.join();
  EXPECT_EQ(bodies_[0].size(), TamselSocketChannel::maxFrame);
  writeRaw({0x00, 0x10, 0x00, 0x01});  // announces 1 MiB + 1
  ASSERT_TRUE(waitFor([this] { return closes_ == 1; }));
  EXPECT_EQ(logs_.back(), "INPUT LINK: peer sent a 1048577-byte frame (limit 1048576); disconnecting");
  EXPECT_FALSE(channel_->send(messageFrame(10)));
}

TEST_F(Channel, SendsOneMebibyteAndDropsMoreWithoutClosing) {
  EXPECT_FALSE(channel_->send(messageFrame(TamselSocketChannel::maxFrame + 1)));
  EXPECT_EQ(logs_.back(), "INPUT LINK: dropping 1048577-byte frame (limit 1048576)");
  ASSERT_TRUE(channel_->send(messageFrame(TamselSocketChannel::maxFrame)));
  Bytes received = readRaw(TamselSocketChannel::maxFrame + 4);
  EXPECT_EQ(received, messageFrame(TamselSocketChannel::maxFrame).encoded());
  EXPECT_TRUE(channel_->waitUntilFlushed(30));
}

TEST_F(Channel, AKeyedFrameTakesTheQueuedOnesPlace) {
  blockWriter();
  ASSERT_TRUE(channel_->send(Frame::message(Bytes{'A'}), "k"));
  ASSERT_TRUE(channel_->send(Frame::message(Bytes{'B'})));
  ASSERT_TRUE(channel_->send(Frame::message(Bytes{'C'}), "k"));
  auto queued = channel_->queuedFrames();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].bytes, Frame::message(Bytes{'C'}).encoded());
  EXPECT_EQ(queued[0].key, "k");
  EXPECT_EQ(queued[1].bytes, Frame::message(Bytes{'B'}).encoded());
  // Drained in that order.
  readRaw(TamselSocketChannel::maxFrame + 4);
  EXPECT_EQ(readRaw(6), Frame::message(Bytes{'C'}).encoded());
  EXPECT_EQ(readRaw(6), Frame::message(Bytes{'B'}).encoded());
}

TEST_F(Channel, APeerThatDoesNotDrainIsDisconnected) {
  blockWriter();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(channel_->send(messageFrame(TamselSocketChannel::maxFrame)));
  EXPECT_FALSE(channel_->send(messageFrame(TamselSocketChannel::maxFrame)));  // 4 x (1 MiB + 4) > 4 MiB
  EXPECT_FALSE(channel_->send(messageFrame(10)));
  ASSERT_TRUE(waitFor([this] { return closes_ == 1; }));
  std::lock_guard guard(lock_);
  int notDraining = 0;
  for (const auto& line : logs_)
    notDraining += line == "INPUT LINK: peer not draining (4194320 bytes queued); disconnecting";
  EXPECT_EQ(notDraining, 1);
}

TEST_F(Channel, ClosingDropsWhatIsQueued) {
  blockWriter();
  ASSERT_TRUE(channel_->send(messageFrame(100)));
  // The peer reads nothing: the flush wait ends when the channel's clock reaches its deadline.
  std::atomic<int> flushed = -1;
  std::thread waiter([&] { flushed = channel_->waitUntilFlushed(5); });
  while (clock_.pendingWakes() == 0) std::this_thread::yield();
  clock_.advance(4900ms);
  EXPECT_EQ(flushed, -1);
  clock_.advance(100ms);
  waiter.join();
  EXPECT_EQ(flushed, 0);
  channel_->close();
  EXPECT_TRUE(channel_->queuedFrames().empty());
  ASSERT_TRUE(waitFor([this] { return closes_ == 1; }));
  while (channel_.use_count() > 1) std::this_thread::yield();  // the writer has left its write
  EXPECT_TRUE(channel_->waitUntilFlushed(30));
  EXPECT_FALSE(channel_->send(messageFrame(10)));
}

TEST_F(Channel, ThePeerClosingEndsTheChannelOnce) {
  ::close(peer_);
  peer_ = -1;
  ASSERT_TRUE(waitFor([this] { return closes_ == 1; }));
  EXPECT_FALSE(channel_->send(messageFrame(10)));
  channel_->close();
  std::lock_guard guard(lock_);
  EXPECT_EQ(closes_, 1);
}

// Made without a log, the channel still drops an oversized frame and ends on a failed write (the
// peer stopped reading: EPIPE), where an empty handler used to throw on the writing thread.
TEST(ChannelWithoutLog, DropsAndDisconnectsQuietly) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  platform::ManualClock clock;
  std::mutex lock;
  std::condition_variable changed;
  int closes = 0;
  auto channel = TamselSocketChannel::make(ends[0], nullptr, [](std::vector<std::uint8_t>) {}, [&] {
    std::lock_guard guard(lock);
    ++closes;
    changed.notify_all();
  }, clock);
  EXPECT_FALSE(channel->send(messageFrame(TamselSocketChannel::maxFrame + 1)));
  ASSERT_EQ(::shutdown(ends[1], SHUT_RD), 0);
  EXPECT_TRUE(channel->send(messageFrame(10)));
  {
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, 30s, [&] { return closes == 1; }));
  }
  channel->close();
  while (channel.use_count() > 1) std::this_thread::yield();
  ::close(ends[1]);
}

TEST(PreProtocolFrame, IsBareJSON) {
  EXPECT_FALSE(tamselIsPreProtocolFrame({}));
  for (std::uint8_t kind : {0, 1}) {
    const std::uint8_t body[] = {kind, '{'};
    EXPECT_FALSE(tamselIsPreProtocolFrame(body));
  }
  const std::uint8_t json[] = {0x7B, 0x7D};
  EXPECT_TRUE(tamselIsPreProtocolFrame(json));
}

}  // namespace
}  // namespace tamsel::protocol
