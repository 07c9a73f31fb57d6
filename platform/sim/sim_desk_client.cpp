#include "platform/sim/sim_desk_client.h"

#include <nlohmann/json.hpp>

#include "platform/os/json.h"
#include "platform/os/unix_socket.h"
#include "platform/sim/desk_json.h"

namespace tamsel::platform::sim {

using nlohmann::json;

std::expected<std::shared_ptr<SimDeskClient>, SimDeskError> SimDeskClient::connect(const std::filesystem::path& socket,
                                                                                   Delivery delivery, Clock& clock) {
  auto fd = tamselSocketConnection(socket.string());
  if (!fd) return std::unexpected(SimDeskError{"connect to the simulated desktop " + socket.string() + ": " + fd.error().description()});
  tamselConfigureSocket(*fd);
  auto client = std::shared_ptr<SimDeskClient>(new SimDeskClient(JsonLineChannel::make(*fd), std::move(delivery), clock));
  std::weak_ptr<SimDeskClient> weak = client;
  client->channel_->start(
      [weak](std::string_view line) {
        auto self = weak.lock();
        return self ? self->onLine(line) : std::string("client gone");
      },
      [weak](const std::string&) {
        if (auto self = weak.lock()) self->onEnd();
      });
  return client;
}

SimDeskClient::SimDeskClient(std::shared_ptr<JsonLineChannel> channel, Delivery delivery, Clock& clock)
    : channel_(std::move(channel)), delivery_(std::move(delivery)), waiters_(clock) {}

SimDeskClient::~SimDeskClient() {
  channel_->close();
  waiters_.closeAll();
}

std::expected<json, SimDeskError> SimDeskClient::request(std::string_view op) { return request(op, json::object()); }

std::expected<json, SimDeskError> SimDeskClient::request(std::string_view op, const json& fields) {
  Clock::Duration timeout;
  {
    std::lock_guard lock(lock_);
    timeout = timeout_;
  }
  return request(op, fields, timeout);
}

bool SimDeskClient::post(std::string_view op, const json& fields) {
  json message = fields.is_object() ? fields : json::object();
  message["id"] = 0;
  message["op"] = op;
  return channel_->send(message);
}

std::expected<json, SimDeskError> SimDeskClient::request(std::string_view op, const json& fields, Clock::Duration timeout) {
  json message = fields.is_object() ? fields : json::object();
  auto id = waiters_.open();
  message["id"] = id;
  message["op"] = op;
  if (!channel_->send(message)) {
    waiters_.abandon(id);
    return std::unexpected(SimDeskError{std::string(op) + ": not connected to the simulated desktop"});
  }
  auto answer = waiters_.wait(id, timeout);
  if (!answer) {
    return std::unexpected(SimDeskError{std::string(op) + (channel_->isOpen() ? ": no answer in time" : ": connection lost")});
  }
  if (!answer->value("ok", false)) {
    return std::unexpected(SimDeskError{std::string(op) + ": " + answer->value("error", std::string("refused"))});
  }
  answer->erase("id");
  answer->erase("ok");
  return std::move(*answer);
}

void SimDeskClient::setRequestTimeout(Clock::Duration timeout) {
  std::lock_guard lock(lock_);
  timeout_ = timeout;
}

void SimDeskClient::setCallHandler(const std::string& method, CallHandler handler) {
  std::lock_guard lock(lock_);
  if (!handler) {
    calls_.erase(method);
    return;
  }
  calls_[method] = std::make_shared<CallHandler>(std::move(handler));
}

std::uint64_t SimDeskClient::addEventHandler(EventHandler handler) {
  std::lock_guard lock(lock_);
  auto token = nextEvent_++;
  events_[token] = std::make_shared<EventHandler>(std::move(handler));
  return token;
}

std::uint64_t SimDeskClient::addDeskEventHandler(std::function<void(const DeskEvent&)> handler) {
  auto token = addEventHandler([handler = std::move(handler)](const json& event) {
    try {
      handler(deskEventFromJSON(event));
    } catch (const DeskCodingError&) {
    }
  });
  request("subscribe");
  return token;
}

void SimDeskClient::removeEventHandler(std::uint64_t token) {
  std::lock_guard lock(lock_);
  events_.erase(token);
}

void SimDeskClient::setDisconnectHandler(std::function<void()> handler) {
  std::lock_guard lock(lock_);
  onDisconnect_ = std::move(handler);
}

std::string SimDeskClient::onLine(std::string_view line) {
  auto parsed = parseJSON(line);
  if (!parsed || !parsed->is_object()) return "malformed line from the broker";
  json message = std::move(*parsed);
  if (message.contains("id")) {
    if (!message["id"].is_number_integer()) return "answer without an integer id";
    auto id = message["id"].get<std::int64_t>();
    waiters_.answer(id, std::move(message));
    return {};
  }
  if (message.contains("call")) {
    if (!message["call"].is_number_integer() || !message.value("method", json()).is_string()) return "malformed call";
    std::shared_ptr<CallHandler> handler;
    {
      std::lock_guard lock(lock_);
      auto found = calls_.find(message["method"].get<std::string>());
      if (found != calls_.end()) handler = found->second;
    }
    std::weak_ptr<JsonLineChannel> channel = channel_;
    delivery_([handler, channel, message = std::move(message)] {
      auto id = message["call"].get<std::int64_t>();
      json reply;
      try {
        reply = handler ? (*handler)(message) : json{{"error", "no handler"}};
      } catch (const std::exception& error) {
        reply = {{"error", error.what()}};
      }
      if (!reply.is_object()) reply = json::object();
      reply["reply"] = id;
      if (auto open = channel.lock(); open && id != 0) open->send(reply);
    });
    return {};
  }
  if (message.contains("event")) {
    // Held weakly until delivery: a handler removed meanwhile (its owner gone) is skipped, not called.
    std::vector<std::weak_ptr<EventHandler>> handlers;
    {
      std::lock_guard lock(lock_);
      for (const auto& [token, handler] : events_) handlers.push_back(handler);
    }
    delivery_([handlers = std::move(handlers), message = std::move(message)] {
      for (const auto& weak : handlers) {
        if (auto handler = weak.lock()) (*handler)(message);
      }
    });
    return {};
  }
  return "line is neither an answer, a call nor an event";
}

void SimDeskClient::onEnd() {
  waiters_.closeAll();
  std::function<void()> handler;
  {
    std::lock_guard lock(lock_);
    handler = onDisconnect_;
  }
  if (handler) delivery_(handler);
}

}  // namespace tamsel::platform::sim
