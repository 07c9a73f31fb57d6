#include "input-method/app_client_factory.h"

#include <chrono>
#include <unistd.h>

#include "platform/os/unix_socket.h"
#include "protocol/wire/enum_text.h"

namespace tamsel::input_method {

using protocol::InputLinkClientConnection;

namespace {

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

}  // namespace

std::string describeEnd(const InputLinkClientConnection::End& end) {
  struct Describe {
    std::string operator()(const InputLinkClientConnection::Refused& refused) const {
      return "Tamsel refused this Tamsel Input (" + std::string(protocol::name(refused.refusal.reason)) +
             "): " + refused.refusal.message;
    }
    std::string operator()(const InputLinkClientConnection::BadWelcome& bad) const {
      return "Tamsel's welcome is unusable: " + bad.reason;
    }
    std::string operator()(const InputLinkClientConnection::NoWelcome&) const {
      return "no welcome from Tamsel within 5 s (an Tamsel from before the protocol ignores the hello)";
    }
    std::string operator()(const InputLinkClientConnection::PreProtocolPeer&) const {
      return "Tamsel frames bare JSON: a build from before the input level moved onto the Tamsel protocol "
             "(2026-10-09)";
    }
  };
  return std::visit(Describe{}, end);
}

std::shared_ptr<AppClientFactory> AppClientFactory::make(Environment environment, Dispatch dispatch,
                                                         platform::Clock& clock) {
  return std::shared_ptr<AppClientFactory>(new AppClientFactory(std::move(environment), std::move(dispatch), clock));
}

AppClientFactory::AppClientFactory(Environment environment, Dispatch dispatch, platform::Clock& clock)
    : environment_(std::move(environment)), dispatch_(std::move(dispatch)), clock_(clock) {}

void AppClientFactory::start() {
  {
    std::lock_guard guard(lock_);
    if (started_) return;
    started_ = true;
  }
  auto declared = environment_.declaredProtocol.value_or("missing");
  auto spoken = std::to_string(protocol::ProtocolVersion::current().rawValue);
  if (declared != spoken) {
    environment_.log("APPCLIENT: Info.plist TamselInputProtocol=" + declared + " but this build speaks v" + spoken +
                     "; set TamselInputProtocol in tamsel-info.json to " + spoken);
  }
  attemptConnect();
}

void AppClientFactory::attemptConnect() {
  {
    std::lock_guard guard(lock_);
    if (channel_ || connecting_) return;
    connecting_ = true;
  }
  auto fail = [this] {
    {
      std::lock_guard guard(lock_);
      connecting_ = false;
    }
    scheduleRetry();
  };
  auto path = environment_.socketPath();
  if (!path) return fail();
  auto fd = platform::tamselSocketConnection(*path);
  if (!fd) return fail();
  if (auto status = environment_.peerStatus(*fd); status != 0) {
    environment_.log("APPCLIENT: peer is not " + environment_.peerIdentifier + " signed by our team (OSStatus " +
                     std::to_string(status) + "); refusing");
    ::close(*fd);
    return fail();
  }
  protocol::Hello hello{protocol::ProtocolVersion::oldest(), protocol::ProtocolVersion::current(),
                        protocol::ClientKind::inputMethod, "Tamsel Input", environment_.buildDescription};
  std::weak_ptr<AppClientFactory> weak = weak_from_this();
  std::unique_lock guard(lock_);
  // Held until the connection is stored, so that its first callbacks find it current.
  auto connection = InputLinkClientConnection::make(
      *fd, std::move(hello), InputLinkClientConnection::welcomeTimeout, environment_.log,
      [weak](InputLinkClientConnection& c, const protocol::Welcome& welcome) {
        if (auto self = weak.lock()) self->handleWelcome(c, welcome);
      },
      [weak](InputLinkClientConnection& c, const InputLinkClientConnection::End& end) {
        if (auto self = weak.lock()) self->handleEnd(c, end);
      },
      [weak](InputLinkClientConnection& c, const protocol::TamselToInput& message) {
        if (auto self = weak.lock()) self->handleInbound(c, message);
      },
      [weak](InputLinkClientConnection& c) {
        if (auto self = weak.lock()) self->handleClosed(c);
      },
      clock_);
  connecting_ = false;
  if (channel_) {
    guard.unlock();
    connection->close();
    return;
  }
  channel_ = connection;
  guard.unlock();
  environment_.log("APPCLIENT: connected to app socket; hello sent (" + environment_.buildDescription + ")");
}

void AppClientFactory::scheduleRetry() {
  double delay = 0;
  {
    std::lock_guard guard(lock_);
    if (!started_ || channel_ || retryScheduled_) return;
    retryScheduled_ = true;
    delay = incompatibility_ ? incompatibleRetryDelay : retryDelay;
  }
  std::weak_ptr<AppClientFactory> weak = weak_from_this();
  auto due = clock_.now() + std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(delay));
  auto background = environment_.background;
  clock_.wakeAt(due, [weak, background] {
    background([weak] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard guard(self->lock_);
        self->retryScheduled_ = false;
      }
      self->attemptConnect();
    });
  });
}

bool AppClientFactory::isCurrent(const InputLinkClientConnection& connection) const {
  std::lock_guard guard(lock_);
  return channel_.get() == &connection;
}

AppClientFactory::Send AppClientFactory::boundSend(InputLinkClientConnection& connection) {
  std::weak_ptr<AppClientFactory> weakSelf = weak_from_this();
  std::weak_ptr<InputLinkClientConnection> weakConnection = connection.shared_from_this();
  return [weakSelf, weakConnection](const protocol::InputToTamsel& message) {
    auto self = weakSelf.lock();
    auto connection = weakConnection.lock();
    if (self && connection && self->isCurrent(*connection)) connection->send(message);
  };
}

void AppClientFactory::handleWelcome(InputLinkClientConnection& connection, const protocol::Welcome& welcome) {
  {
    std::lock_guard guard(lock_);
    if (channel_.get() != &connection) return;
    incompatibility_.reset();
    lastLoggedIncompatibility_.reset();
  }
  environment_.log("APPCLIENT: welcomed by " + welcome.serverName + " (Tamsel " + welcome.serverBuild +
                   ") at level " + std::string(protocol::name(welcome.level)) + ", protocol v" +
                   std::to_string(welcome.version.rawValue));
  if (dispatch_.welcomed) dispatch_.welcomed(boundSend(connection));
}

void AppClientFactory::handleEnd(InputLinkClientConnection& connection, const InputLinkClientConnection::End& end) {
  auto description = describeEnd(end);
  {
    std::lock_guard guard(lock_);
    if (channel_.get() != &connection) return;
    incompatibility_ = description;
    if (lastLoggedIncompatibility_ == description) return;
    lastLoggedIncompatibility_ = description;
  }
  environment_.log("APPCLIENT: TAMSEL INCOMPATIBLE: " + description + ". This Tamsel Input is " +
                   environment_.buildDescription + ", protocol v" +
                   std::to_string(protocol::ProtocolVersion::oldest().rawValue) + "–v" +
                   std::to_string(protocol::ProtocolVersion::current().rawValue) +
                   "; no dictation until both run matching builds (install Tamsel and Tamsel Input from one build)."
                   " Retrying every " + seconds(incompatibleRetryDelay) + " seconds.");
}

void AppClientFactory::handleInbound(InputLinkClientConnection& connection, const protocol::TamselToInput& message) {
  if (!isCurrent(connection)) return;
  if (dispatch_.handle) dispatch_.handle(message, boundSend(connection));
}

void AppClientFactory::handleClosed(InputLinkClientConnection& connection) {
  {
    std::lock_guard guard(lock_);
    if (channel_.get() != &connection) return;
    channel_.reset();
  }
  environment_.log("APPCLIENT: disconnected — ending dictation, reconnecting");
  if (dispatch_.disconnected) dispatch_.disconnected();
  scheduleRetry();
}

void AppClientFactory::send(const protocol::InputToTamsel& message) {
  std::shared_ptr<InputLinkClientConnection> connection;
  {
    std::lock_guard guard(lock_);
    connection = channel_;
  }
  if (connection) connection->send(message);
}

bool AppClientFactory::imeGoingAway(const std::string& reason, std::uint32_t graceMs, double flushTimeout) {
  send(protocol::InputToTamsel{protocol::InputToTamsel::GoingAway{reason, graceMs}});
  std::shared_ptr<InputLinkClientConnection> connection;
  {
    std::lock_guard guard(lock_);
    connection = channel_;
  }
  return connection && connection->waitUntilFlushed(flushTimeout);
}

void AppClientFactory::stop() {
  std::shared_ptr<InputLinkClientConnection> connection;
  {
    std::lock_guard guard(lock_);
    started_ = false;
    connection = channel_;
  }
  if (connection) connection->close();
}

bool AppClientFactory::isConnected() const {
  std::lock_guard guard(lock_);
  return channel_ != nullptr;
}

}  // namespace tamsel::input_method
