#pragma once
// SimDeskClient: one process's connection to the simulated desktop (tamsel-simdesk). Requests
// wait for their answers (up to the request time-out on the clock); the broker's calls (a tap's
// event, an input method's key) and its events run on the delivery queue the client was made
// with, never on the reader thread, so a handler may make requests of its own.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/os/clock.h"
#include "platform/sim/desk_world.h"
#include "platform/sim/json_line_channel.h"
#include "platform/sim/reply_waiters.h"
#include "platform/sim/sim_desk_paths.h"

namespace tamsel::platform::sim {

class SimDeskClient : public std::enable_shared_from_this<SimDeskClient> {
 public:
  // Queues a closure on the executor that runs handlers; returns at once.
  using Delivery = std::function<void(std::function<void()>)>;
  // Answers a call from the broker (the answer's fields go into the reply).
  using CallHandler = std::function<nlohmann::json(const nlohmann::json& call)>;
  using EventHandler = std::function<void(const nlohmann::json& event)>;

  static std::expected<std::shared_ptr<SimDeskClient>, SimDeskError> connect(const std::filesystem::path& socket,
                                                                             Delivery delivery, Clock& clock);
  ~SimDeskClient();

  // Sends {"id", "op", fields...} and waits for the answer: its fields when "ok" is true, else an
  // error naming the operation and the broker's reason (or the time-out, or the lost connection).
  std::expected<nlohmann::json, SimDeskError> request(std::string_view op, const nlohmann::json& fields);
  std::expected<nlohmann::json, SimDeskError> request(std::string_view op);
  std::expected<nlohmann::json, SimDeskError> request(std::string_view op, const nlohmann::json& fields,
                                                      Clock::Duration timeout);
  // Sends a request whose answer nobody waits for (id 0); false when not connected. Posting a key
  // this way never waits on the key path, which may need this very process's answer.
  bool post(std::string_view op, const nlohmann::json& fields);
  void setRequestTimeout(Clock::Duration timeout);

  // Handlers by method ("tap.event", "imk.handle", ...); an empty handler removes one. A call
  // without an id is not answered; a handler that throws answers with the error.
  void setCallHandler(const std::string& method, CallHandler handler);
  std::uint64_t addEventHandler(EventHandler handler);
  void removeEventHandler(std::uint64_t token);
  // Runs on the delivery queue once the connection has ended.
  void setDisconnectHandler(std::function<void()> handler);

  // Subscribes this connection to the desktop's events and hands each decoded DeskEvent to
  // `handler` (other events are skipped); the token removes the handler.
  std::uint64_t addDeskEventHandler(std::function<void(const DeskEvent&)> handler);

  bool isConnected() const { return channel_->isOpen(); }
  void close() { channel_->close(); }

 private:
  SimDeskClient(std::shared_ptr<JsonLineChannel> channel, Delivery delivery, Clock& clock);
  std::string onLine(std::string_view line);
  void onEnd();

  std::shared_ptr<JsonLineChannel> channel_;
  Delivery delivery_;
  ReplyWaiters waiters_;
  mutable std::mutex lock_;
  Clock::Duration timeout_ = std::chrono::seconds(5);
  std::map<std::string, std::shared_ptr<CallHandler>> calls_;
  std::map<std::uint64_t, std::shared_ptr<EventHandler>> events_;
  std::uint64_t nextEvent_ = 1;
  std::function<void()> onDisconnect_;
};

}  // namespace tamsel::platform::sim
