// tamsel-relay: the relay server link nodes are bound with ("ws://HOST:PORT/").
//
//   tamsel-relay [--listen HOST:PORT] [--certificate FILE --key FILE | --plain]
//
// Listens on 127.0.0.1:3340 unless told otherwise. With a certificate (PEM, followed by any
// intermediate ones) and its key it serves TLS ("wss://"). Elsewhere than on loopback TLS is
// required unless --plain accepts plain WebSocket there (for networks the user controls: what crosses
// the relay stays QUIC-encrypted end to end, but the ids and addresses it exchanges do not). Prints
// "listening on URL" once it listens and runs until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "link/relay/relay_server.h"

namespace {

int usage() {
  std::fputs("usage: tamsel-relay [--listen HOST:PORT] [--certificate FILE --key FILE | --plain]\n", stderr);
  return 2;
}

bool isLoopback(const tamsel::platform::net::SocketAddress& address) {
  const std::string host = address.host();
  return host == "::1" || host.starts_with("127.");
}

}  // namespace

int main(int argc, char** argv) {
  namespace net = tamsel::platform::net;
  auto address = net::SocketAddress::parse("127.0.0.1:3340");
  bool plain = false;
  std::optional<std::string> certificate, key;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--listen" && index + 1 < argc) {
      address = net::SocketAddress::parse(argv[++index]);
      if (!address) return usage();
    } else if (argument == "--certificate" && index + 1 < argc) {
      certificate = argv[++index];
    } else if (argument == "--key" && index + 1 < argc) {
      key = argv[++index];
    } else if (argument == "--plain") {
      plain = true;
    } else {
      return usage();
    }
  }
  if (certificate.has_value() != key.has_value() || (certificate && plain)) return usage();
  if (!isLoopback(*address) && !plain && !certificate) {
    std::fprintf(stderr, "tamsel-relay: %s is not loopback: give --certificate and --key to serve TLS there, or --plain for plain WebSocket\n",
                 address->text().c_str());
    return 2;
  }
  boost::asio::io_context io;
  tamsel::link::relay::RelayServerOptions options;
  options.address = *address;
  if (certificate) options.tls = net::TlsFiles{*certificate, *key};
  options.log = [](const std::string& line) { std::fprintf(stderr, "tamsel-relay: %s\n", line.c_str()); };
  auto relay = tamsel::link::relay::RelayServer::start(io, std::move(options));
  if (!relay) {
    std::fprintf(stderr, "tamsel-relay: %s\n", relay.error().description().c_str());
    return 1;
  }
  std::printf("listening on %s\n", (*relay)->url().c_str());
  std::fflush(stdout);
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { (*relay)->stop(); io.stop(); });
  io.run();
  return 0;
}
