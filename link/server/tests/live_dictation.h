#pragma once
// Test support: one live dictation of a clip over a welcomed client, as a phone or a local program
// sends it (language "en", the audio in chunks, then the finish), waited for until liveDone, the
// stream's end or `bound`.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/client/protocol_client.h"

namespace tamsel::link::testing {

struct LiveDictation {
  bool done = false;  // liveDone or the stream's end came within the bound
  std::string finalText;
  std::vector<protocol::ProtocolError> errors;
};

inline LiveDictation dictateLive(ProtocolClient& client, const std::vector<float>& clip, std::size_t chunk,
                                 std::chrono::seconds bound) {
  // Shared with the stream's handler, which may run after a bound that passed.
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    LiveDictation result;
  };
  auto shared = std::make_shared<Shared>();
  const protocol::StreamID stream = client.nextStreamID();
  auto sender = client.open(stream, 0, [shared](const StreamEvent& event) {
    std::lock_guard guard(shared->lock);
    LiveDictation& result = shared->result;
    if (const auto* message = std::get_if<StreamEvent::Message>(&event.value)) {
      if (const auto* t = message->message.value.as<protocol::ServerMessage::LiveTranscript>(); t && t->payload.isFinal)
        result.finalText = t->payload.text;
      result.done = result.done || message->message.value.is<protocol::ServerMessage::LiveDone>();
    } else if (const auto* error = std::get_if<StreamEvent::Error>(&event.value)) {
      result.errors.push_back(error->error);
    } else {
      result.done = true;
    }
    shared->changed.notify_all();
  });
  client.send({protocol::ClientMessage::LiveStart{{stream, protocol::Language{"en"}}}});
  for (std::size_t at = 0; at < clip.size(); at += chunk) {
    sender->enqueue(std::vector<float>(clip.begin() + static_cast<std::ptrdiff_t>(at),
                                       clip.begin() + static_cast<std::ptrdiff_t>(std::min(clip.size(), at + chunk))));
  }
  sender->finish({protocol::ClientMessage::LiveFinish{{{stream}}}});
  std::unique_lock guard(shared->lock);
  shared->changed.wait_for(guard, bound, [&] { return shared->result.done; });
  return shared->result;
}

}  // namespace tamsel::link::testing
