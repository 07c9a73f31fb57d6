#pragma once
// What the keyboard-link tests share: log lines and messages collected from other threads (waits
// are bounded, so a lost event fails a test instead of hanging it), a private socket folder, bare
// ends of the link in this process, and the peer program driven over its standard input.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/os/unix_socket.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_folder.h"
#include "protocol/links/input_link_client_connection.h"
#include "protocol/links/input_link_server_connection.h"

namespace tamsel::protocol::testing {

using namespace std::chrono_literals;
inline constexpr auto eventBound = 30s;

// Text lines from any thread. find() takes the oldest line not yet taken that contains a text, so
// that the order in which a test looks for lines of different kinds does not matter.
class Lines {
 public:
  void push(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back({std::move(line), false});
    changed_.notify_all();
  }
  std::optional<std::string> find(std::string_view text) {
    std::unique_lock guard(lock_);
    std::optional<std::string> found;
    changed_.wait_for(guard, eventBound, [&] {
      for (auto& [line, taken] : lines_) {
        if (!taken && line.find(text) != std::string::npos) {
          taken = true;
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // How many lines so far contain `text`, taken or not.
  std::size_t count(std::string_view text) {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& entry : lines_) n += entry.text.find(text) != std::string::npos;
    return n;
  }
  // Waits until `n` lines contain `text`.
  bool waitForCount(std::string_view text, std::size_t n) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, eventBound, [&] {
      std::size_t seen = 0;
      for (const auto& entry : lines_) seen += entry.text.find(text) != std::string::npos;
      return seen >= n;
    });
  }
  std::string dump() {
    std::lock_guard guard(lock_);
    std::string all;
    for (const auto& entry : lines_) all += entry.text + "\n";
    return all;
  }

 private:
  struct Entry {
    std::string text;
    bool taken;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Entry> lines_;
};

// Values from other threads, taken in arrival order.
template <class T>
class Queue {
 public:
  void push(T value) {
    std::lock_guard guard(lock_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  std::optional<T> next() {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, eventBound, [this] { return !values_.empty(); })) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }
  std::size_t size() {
    std::lock_guard guard(lock_);
    return values_.size();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<T> values_;
};

// A log sink that fills `lines`, which it keeps alive for threads that log late.
inline std::function<void(const std::string&)> sinkInto(const std::shared_ptr<Lines>& lines) {
  return [lines](const std::string& line) { lines->push(line); };
}

class KeyboardLinkTest : public ::testing::Test {
 protected:
  platform::testing::TempFolder temp_{"kbd"};
  std::filesystem::path folder_ = temp_.path();
  std::string socket_ = (folder_ / "keyboard.sock").string();
};

// Expects the next value of `queue` to be a message of case T.
template <class T, class Message>
T nextCase(Queue<Message>& queue) {
  auto message = queue.next();
  if (!message) {
    ADD_FAILURE() << "no " << T::name << " arrived";
    return {};
  }
  const T* value = message->value.template as<T>();
  if (!value) {
    ADD_FAILURE() << "expected " << T::name << ", got " << message->description();
    return {};
  }
  return *value;
}

// A keyboard reduced to its input-link connection: what the server sends it, one by one. What the
// connection's threads fill lives apart from this object, which may go before they end.
class BareKeyboard {
  struct Events {
    Queue<Welcome> welcomes;
    Queue<TamselToInput> messages;
    Queue<bool> closed;
  };
  std::shared_ptr<Events> events_ = std::make_shared<Events>();

 public:
  explicit BareKeyboard(const std::string& path, std::uint16_t maximumVersion = 3) {
    auto fd = platform::tamselSocketConnection(path);
    if (!fd) return;
    Hello hello{{1}, {maximumVersion}, ClientKind::inputMethod, "Bare Keyboard", "7"};
    auto events = events_;
    connection = InputLinkClientConnection::make(
        *fd, hello, 30.0, [](const std::string&) {},
        [events](InputLinkClientConnection&, const Welcome& welcome) { events->welcomes.push(welcome); },
        [](InputLinkClientConnection&, const InputLinkClientConnection::End&) {},
        [events](InputLinkClientConnection&, const TamselToInput& message) { events->messages.push(message); },
        [events](InputLinkClientConnection&) { events->closed.push(true); }, platform::Clock::monotonic());
  }
  ~BareKeyboard() {
    if (connection) connection->close();
  }
  template <class T>
  T next() {
    return nextCase<T>(messages);
  }

  std::shared_ptr<InputLinkClientConnection> connection;
  Queue<Welcome>& welcomes = events_->welcomes;
  Queue<TamselToInput>& messages = events_->messages;
  Queue<bool>& closed = events_->closed;
};

// An application reduced to a listener and input-link server connections offering `capabilities`.
class BareApplication {
  struct Events {
    Queue<std::shared_ptr<InputLinkServerConnection>> admitted;
    Queue<InputToTamsel> messages;
    Queue<bool> closed;
    std::mutex lock;
    std::vector<std::shared_ptr<InputLinkServerConnection>> connections;
  };
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::shared_ptr<platform::TamselSocketListener> listener_;

 public:
  BareApplication(const std::string& path, std::set<Capability> capabilities) {
    auto listener = platform::tamselSocketListener(path, 4, [events = events_, capabilities](int fd) {
      auto connection = InputLinkServerConnection::make(
          fd, "Bare Tamsel", "9", [](const std::string&) {},
          [capabilities](const Hello&, ProtocolVersion) { return capabilities; },
          [events](InputLinkServerConnection& link, const InputLinkServerConnection::Admission& admission) {
            if (std::holds_alternative<InputLinkServerConnection::Welcomed>(admission)) {
              events->admitted.push(link.shared_from_this());
            }
          },
          [events](InputLinkServerConnection&, const InputToTamsel& message) { events->messages.push(message); },
          [events](InputLinkServerConnection&) { events->closed.push(true); }, platform::Clock::monotonic());
      std::lock_guard guard(events->lock);
      events->connections.push_back(connection);
    });
    if (listener) listener_ = *listener;
  }
  ~BareApplication() {
    if (listener_) listener_->close();
    std::lock_guard guard(events_->lock);
    for (auto& connection : events_->connections) connection->close();
  }
  template <class T>
  T next() {
    return nextCase<T>(messages);
  }

  Queue<std::shared_ptr<InputLinkServerConnection>>& admitted = events_->admitted;
  Queue<InputToTamsel>& messages = events_->messages;
  Queue<bool>& closed = events_->closed;
};

// The peer program, driven over its standard input; its output lines are collected in `lines`
// (without the "ok" answers, which command() waits for).
class Peer {
 public:
  explicit Peer(std::vector<std::string> argv) {
    program_ = platform::testing::startProgram(argv, {}, true);
    reader_ = std::thread([this] {
      for (;;) {
        std::string line = platform::testing::readLine(program_);
        if (line.empty()) break;
        if (line.starts_with("ok ")) {
          answers.push(line.substr(3));
        } else {
          lines.push(line);
        }
      }
    });
  }
  ~Peer() {
    if (program_.input >= 0) (void)!::write(program_.input, "quit\n", 5);
    reader_.join();
    platform::testing::finishProgram(program_);
  }
  // Runs one command line in the peer and waits until it is done.
  void command(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(program_.input, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    auto answer = answers.next();
    ASSERT_TRUE(answer) << "no answer to " << line;
    ASSERT_EQ(*answer, line);
  }

  Lines lines;
  Queue<std::string> answers;

 private:
  platform::testing::RunningProgram program_;
  std::thread reader_;
};

}  // namespace tamsel::protocol::testing
