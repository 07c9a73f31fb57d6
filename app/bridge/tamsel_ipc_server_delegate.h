#pragma once
// What the socket server tells the dictation coordinator about the input method. Every call is
// synchronous, on the main thread; the server skips them while no delegate is set.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/os/uuid.h"
#include "protocol/input_link/route_reply_records.h"

namespace tamsel::app::bridge {

// Where the client draws its composition, in global coordinates.
struct CompositionRectangle {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CompositionRectangle&) const = default;
};

class TamselIPCServerDelegate {
 public:
  virtual ~TamselIPCServerDelegate() = default;

  // The current channel has closed (after its generation's waiters were answered).
  virtual void handleIMEDisconnected() = 0;
  // The input method announced that it is leaving, with the time it grants.
  virtual void handleIMEGoingAway(std::uint32_t graceMs) = 0;
  // The input method attached a dictation route to a client.
  virtual void handleIMESessionStarted() = 0;
  // A client became active in the input method.
  virtual void handleIMEClientActivated() = 0;
  // The input method lost its text context.
  virtual void handleIMEContextLost(bool hadMarkedText, std::optional<std::int64_t> realizedUTF16) = 0;
  // A key event other than "submit" and "cancel".
  virtual void handleIMEUserTyped() = 0;
  // Where the client draws its composition, and which application it is.
  virtual void handleIMECompositionRect(const CompositionRectangle& rect, const std::string& bundleID) = 0;
  // The key event "submit".
  virtual void handleIMESubmitKey() = 0;
  // The key event "cancel".
  virtual void handleIMECancelKey() = 0;
  // A route-return request passed its checks: true once the route-bound Return has been posted.
  virtual bool handleIMERouteReturnAuthorized(const platform::Uuid& operationID) = 0;
  // A terminal operation's outcome became uncertain; it is never replayed.
  virtual void handleIMETerminalUncertain(const platform::Uuid& operationID,
                                          protocol::TamselIMETerminalOperation operation) = 0;
};

}  // namespace tamsel::app::bridge
