#pragma once
// Who is at the other end of a served connection, and the admission rule that turns it into an
// access level or a refusal.
#include <functional>
#include <string>
#include <variant>
#include "link/client/local_peer_identity.h"
#include "link/transport/endpoint_id.h"
#include "protocol/wire/handshake.h"

namespace tamsel::link {

struct PeerIdentity {
  struct Device {
    EndpointID endpoint;
    bool operator==(const Device&) const = default;
  };
  struct Local {
    LocalPeerIdentity identity;
    bool operator==(const Local&) const = default;
  };
  struct Unverified {
    std::string reason;
    bool operator==(const Unverified&) const = default;
  };
  std::variant<Device, Local, Unverified> value;

  static PeerIdentity device(EndpointID endpoint) { return {Device{std::move(endpoint)}}; }
  static PeerIdentity local(LocalPeerIdentity identity) { return {Local{std::move(identity)}}; }
  static PeerIdentity unverified(std::string reason) { return {Unverified{std::move(reason)}}; }
  const EndpointID* deviceEndpoint() const;
  // The head of the connection's log lines: the endpoint's first 10 hex digits,
  // "local/<identifier>/<pid>" or "unverified/<reason>".
  std::string tag() const;
  bool operator==(const PeerIdentity&) const = default;
};

struct AdmissionDecision {
  std::variant<protocol::AccessLevel, protocol::Refusal> value;
  static AdmissionDecision admit(protocol::AccessLevel level) { return {level}; }
  static AdmissionDecision refuse(protocol::Refusal refusal) { return {std::move(refusal)}; }
  bool operator==(const AdmissionDecision&) const = default;
};

namespace TamselAdmission {
// Trusted devices and local programs that passed the peer check get the transcription level;
// everything else is refused. `team` is the installation's team, named in the local refusal.
AdmissionDecision decide(const PeerIdentity& peer, const std::function<bool(const EndpointID&)>& deviceTrusted,
                         const std::string& team);
// The same, naming this installation's team.
AdmissionDecision decide(const PeerIdentity& peer, const std::function<bool(const EndpointID&)>& deviceTrusted);
}  // namespace TamselAdmission

}  // namespace tamsel::link
