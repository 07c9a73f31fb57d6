#include "link/server/admission/peer_identity.h"

#include "platform/os/peer_identity.h"

namespace tamsel::link {

const EndpointID* PeerIdentity::deviceEndpoint() const {
  const auto* device = std::get_if<Device>(&value);
  return device ? &device->endpoint : nullptr;
}

std::string PeerIdentity::tag() const {
  if (const auto* device = std::get_if<Device>(&value)) return device->endpoint.shortText();
  if (const auto* local = std::get_if<Local>(&value)) {
    return "local/" + local->identity.signingIdentifier + "/" + std::to_string(local->identity.processIdentifier);
  }
  return "unverified/" + std::get<Unverified>(value).reason;
}

AdmissionDecision TamselAdmission::decide(const PeerIdentity& peer,
                                          const std::function<bool(const EndpointID&)>& deviceTrusted,
                                          const std::string& team) {
  using protocol::AccessLevel;
  using protocol::RefusalReason;
  if (const auto* device = std::get_if<PeerIdentity::Device>(&peer.value)) {
    if (deviceTrusted(device->endpoint)) return AdmissionDecision::admit(AccessLevel::transcription);
    return AdmissionDecision::refuse({RefusalReason::notAuthorized, "This device is not on this computer's sync account"});
  }
  if (const auto* local = std::get_if<PeerIdentity::Local>(&peer.value)) {
    if (local->identity.satisfiesRequirement) return AdmissionDecision::admit(AccessLevel::transcription);
    return AdmissionDecision::refuse(
        {RefusalReason::notPellwick, "Tamsel serves only apps signed by Pellwick (Team ID " + team + "); " +
                                         local->identity.signingIdentifier + " (team " +
                                         local->identity.teamIdentifier + ") is not"});
  }
  return AdmissionDecision::refuse({RefusalReason::notAuthorized, "Tamsel serves only verified apps and devices"});
}

AdmissionDecision TamselAdmission::decide(const PeerIdentity& peer,
                                          const std::function<bool(const EndpointID&)>& deviceTrusted) {
  return decide(peer, deviceTrusted, platform::Installation::current().team);
}

}  // namespace tamsel::link
