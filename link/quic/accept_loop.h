#pragma once
// How an accepting node serves its incoming connections: each is admitted or refused by the policy
// once its handshake showed the peer's key (a refusal closes it with 403 "not paired"), and each
// stream the peer opens is checked again and queued as a link.
#include <memory>

#include "link/quic/accept_queue.h"
#include "link/quic/admission_policy.h"
#include "link/quic/quic_endpoint.h"

namespace tamsel::link::quic {

// The endpoint's handler of established incoming connections (runs under the endpoint lock).
QuicEndpoint::IncomingHandler acceptLoop(std::shared_ptr<AdmissionPolicy> policy, std::weak_ptr<AcceptQueue> queue);

}  // namespace tamsel::link::quic
