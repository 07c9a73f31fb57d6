// A phone in a process of its own: binds a link node from SECRET (hex), dials TICKET, speaks our
// protocol client over the link stream and dictates 1.5 s of a tone. It prints one line per step:
//   "welcome LEVEL", then "final TEXT" and "done";
//   "refused REASON MESSAGE" when the server refuses it;
//   "failed WHY" for anything else (a dial or the welcome failing).
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/client/protocol_client.h"
#include "link/quic/link_handles.h"

namespace {

using namespace tamsel;
using namespace std::chrono_literals;

int say(const std::string& line, int status = 0) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return status;
}

int dictate(link::ProtocolClient& client) {
  // Shared with the stream's handler, which may still run (the stream's end) after this returns.
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::string finalText;
    bool done = false;
  };
  auto shared = std::make_shared<Shared>();
  const protocol::StreamID stream = client.nextStreamID();
  auto sender = client.open(stream, 0, [shared](const link::StreamEvent& event) {
    std::lock_guard guard(shared->lock);
    if (const auto* message = std::get_if<link::StreamEvent::Message>(&event.value)) {
      if (const auto* t = message->message.value.as<protocol::ServerMessage::LiveTranscript>(); t && t->payload.isFinal) {
        shared->finalText = t->payload.text;
      }
      shared->done = shared->done || message->message.value.is<protocol::ServerMessage::LiveDone>();
    } else {
      shared->done = true;
    }
    shared->changed.notify_all();
  });
  client.send({protocol::ClientMessage::LiveStart{{stream, protocol::Language{"en"}}}});
  std::vector<float> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.25f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f);
  for (std::size_t at = 0; at < tone.size(); at += 8000) {
    sender->enqueue(std::vector<float>(tone.begin() + static_cast<std::ptrdiff_t>(at), tone.begin() + static_cast<std::ptrdiff_t>(at + 8000)));
  }
  sender->finish({protocol::ClientMessage::LiveFinish{{{stream}}}});
  std::unique_lock guard(shared->lock);
  if (!shared->changed.wait_for(guard, 30s, [&] { return shared->done; })) return say("failed no liveDone", 1);
  say("final " + shared->finalText);
  return say("done");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return say("failed usage: link_node_test_peer SECRET TICKET", 2);
  const auto secret = link::EndpointID::fromHex(argv[1]);
  if (!secret) return say("failed bad secret", 2);
  auto node = link::TamselLinkNode::bind(secret->bytes(), link::TamselLinkBindOptions::of({link::TamselLinkBindOptions::noRelay}),
                                         0, std::nullopt);
  if (!node) return say("failed bind: " + node.error().description(), 1);
  auto stream = (*node)->dial(argv[2], 10s);
  if (!stream) return say("failed dial: " + stream.error().description(), 1);
  auto client = link::ProtocolClient::make(std::shared_ptr<link::TamselLinkStream>(std::move(*stream)),
                                           {{1}, {3}, protocol::ClientKind::application, "Phone test", std::string("9.1")});
  auto welcome = client->welcomeBlocking(20s);
  int status = 0;
  if (const auto* refused = welcome ? nullptr : std::get_if<link::ProtocolClientError::Refused>(&welcome.error().value)) {
    status = say("refused " + std::string(protocol::EnumText<protocol::RefusalReason>::names[static_cast<int>(refused->refusal.reason)]) +
                 " " + refused->refusal.message);
  } else if (!welcome) {
    status = say("failed welcome: " + welcome.error().description(), 1);
  } else {
    say("welcome " + std::string(protocol::EnumText<protocol::AccessLevel>::names[static_cast<int>(welcome->level)]));
    status = dictate(*client);
  }
  client->close();
  return status;
}
