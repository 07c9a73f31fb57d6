// link_dictate_client: dictates a WAV file through a running Tamsel with RemoteDictationClient and
// prints every status line, each transcript ("text " + text) and the final text ("final " + text).
//
//   link_dictate_client WAV --socket PATH           the local socket (the listener's peer check
//                                                   admits this program through its manifest)
//   link_dictate_client WAV --ticket T --secret HEX a phone's node dialling the Mac's ticket
//   link_dictate_client WAV --phone HEX             the same with the ticket of the directory's Mac
//                                                   entry (waited for up to 60 s)
//   link_dictate_client --publish-phone HEX NAME    lists the phone of that secret in the directory
//
// The directory is the application's cloud store (its shared folder TAMSEL_CLOUD_FOLDER); give the
// client a data folder of its own, so that its replica is not the running application's.
// Exit status 0 once onDone came after a "done" line, 1 on a failure, 2 on bad arguments.
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/tamsel_identity.h"
#include "link/client/local_link.h"
#include "link/client/local_socket.h"
#include "link/client/remote_dictation_client.h"
#include "link/quic/link_handles.h"
#include "link/transport/link_directory.h"
#include "platform/cloud_kv/cloud_kv_factory.h"
#include "platform/async/task.h"
#include "platform/audio_file/media_decoder.h"

namespace {

using namespace tamsel;
using namespace std::chrono_literals;
using Opened = std::expected<std::shared_ptr<protocol::ByteStream>, link::RemoteDictationError>;

std::mutex printing;

int say(const std::string& line, int status = 0) {
  std::lock_guard guard(printing);
  std::cout << line << std::endl;
  return status;
}

link::TamselLinkDirectory directory(const std::shared_ptr<platform::CloudKeyValueStore>& store) {
  return link::TamselLinkDirectory(store);
}

std::shared_ptr<platform::CloudKeyValueStore> cloudStore() {
  return platform::makeCloudKeyValueStore(common::TamselIdentity::supportFolderName(), nullptr, platform::Clock::monotonic());
}

// The ticket of the newest Mac entry that carries one.
std::optional<std::string> macTicket(std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    auto store = cloudStore();
    store->synchronize();
    if (auto entries = directory(store).entries(link::TamselLinkDirectory::Role::mac)) {
      for (const auto& entry : *entries)
        if (!entry.ticket.empty()) return entry.ticket;
    }
    std::this_thread::sleep_for(200ms);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--publish-phone") {
    const auto secret = link::EndpointID::fromHex(args[1]);
    const auto id = secret ? link::endpointIDOfSecret(secret->bytes()) : std::nullopt;
    if (!id) return say("failed bad secret", 2);
    auto store = cloudStore();
    auto published = directory(store).publish(link::TamselLinkDirectory::Role::phone, *id, args[2], "");
    if (!published) return say("failed publish: " + published.error().description(), 1);
    store->flush();
    return say("published " + id->hex());
  }
  if (args.size() == 3 && args[1] == "--phone") {
    const auto ticket = macTicket(60s);
    if (!ticket) return say("failed no Mac entry in the directory", 1);
    args = {args[0], "--ticket", *ticket, "--secret", args[2]};
  }
  if (args.size() != 3 && args.size() != 5) return say("usage: link_dictate_client WAV (--socket PATH | --ticket T --secret HEX)", 2);
  std::vector<float> samples;
  const auto decoded = platform::decodeMono16k(args[0], [&](std::span<const float> chunk) -> std::expected<void, std::string> {
    samples.insert(samples.end(), chunk.begin(), chunk.end());
    return {};
  });
  if (!decoded) return say("failed decode: " + decoded.error().description(), 1);

  std::shared_ptr<link::TamselLinkNode> node;  // the phone's node, kept for the stream's life
  link::RemoteDictationClient::Opener open;
  if (args[1] == "--socket" && args.size() == 3) {
    open = [path = args[2]]() -> Opened {
      auto connection = link::connectLocal(path, link::LocalLink::serverRequirement());
      if (!connection) return std::unexpected(link::RemoteDictationError::remote(connection.error().description()));
      return *connection;
    };
  } else if (args[1] == "--ticket" && args.size() == 5 && args[3] == "--secret") {
    const auto secret = link::EndpointID::fromHex(args[4]);
    if (!secret) return say("failed bad secret", 2);
    auto bound = link::TamselLinkNode::bind(secret->bytes(), link::TamselLinkBindOptions::of({link::TamselLinkBindOptions::noRelay}),
                                            0, std::nullopt);
    if (!bound) return say("failed bind: " + bound.error().description(), 1);
    node = std::move(*bound);
    open = [node, ticket = args[2]]() -> Opened {
      auto stream = node->dial(ticket, 20s);
      if (!stream) return std::unexpected(link::RemoteDictationError::remote(stream.error().description()));
      return std::shared_ptr<link::TamselLinkStream>(std::move(*stream));
    };
  } else {
    return say("usage: link_dictate_client WAV (--socket PATH | --ticket T --secret HEX)", 2);
  }

  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::string text;
  auto client = link::RemoteDictationClient::make(
      {.open = open, .deviceName = "Link test", .kind = protocol::ClientKind::device, .language = "en", .answerTimeout = 20s});
  auto started = platform::async::spawn(platform::async::Executor::pool(),
                                        client->start(
                                            [&](const std::string& transcript) {
                                              say("text " + transcript);
                                              std::lock_guard guard(lock);
                                              text = transcript;
                                            },
                                            [](const std::string& line) { say(line); },
                                            [&] {
                                              std::lock_guard guard(lock);
                                              done = true;
                                              changed.notify_all();
                                            }))
                     .wait();
  if (!started) return say("failed start: " + started.error().description(), 1);
  for (std::size_t at = 0; at < samples.size(); at += 3200) {
    client->send(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                    samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + 3200))));
  }
  client->finish();
  std::unique_lock guard(lock);
  if (!changed.wait_for(guard, 120s, [&] { return done; })) return say("failed no end", 1);
  const std::string final = text;
  guard.unlock();
  return say("final " + final);
}
