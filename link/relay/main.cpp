// tamsel-relay: the relay server link nodes are bound with ("ws://HOST:PORT/").
//
//   tamsel-relay [--listen HOST:PORT] [--certificate FILE --key FILE | --plain] [LIMIT VALUE]...
//
// LIMIT is one of --untrusted, --untrusted-per-source, --nodes, --nodes-per-source, --descriptors
// (counts) and --proof-timeout, --idle-timeout, --close-deadline (seconds); README.md gives their
// defaults.
//
// Listens on 127.0.0.1:3340 unless told otherwise. With a certificate (PEM, followed by any
// intermediate ones) and its key it serves TLS ("wss://"). Elsewhere than on loopback TLS is
// required unless --plain accepts plain WebSocket there (for networks the user controls: what crosses
// the relay stays QUIC-encrypted end to end, but the ids and addresses it exchanges do not). Prints
// "listening on URL" once it listens and runs until SIGINT or SIGTERM.
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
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
  std::fputs("usage: tamsel-relay [--listen HOST:PORT] [--certificate FILE --key FILE | --plain] [LIMIT VALUE]...\n"
             "  LIMIT: --untrusted, --untrusted-per-source, --nodes, --nodes-per-source, --descriptors (counts),\n"
             "         --proof-timeout, --idle-timeout, --close-deadline (seconds)\n",
             stderr);
  return 2;
}

bool isLoopback(const tamsel::platform::net::SocketAddress& address) {
  const std::string host = address.host();
  return host == "::1" || host.starts_with("127.");
}

// A whole positive number, as the limits take it.
std::optional<std::size_t> count(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// A limit's option and its value into `limits`; false when either is not one.
bool setLimit(tamsel::link::relay::RelayLimits& limits, std::string_view option, std::string_view text) {
  const auto value = count(text);
  if (!value) return false;
  const auto seconds = std::chrono::seconds(*value);
  if (option == "--untrusted") limits.untrusted = *value;
  else if (option == "--untrusted-per-source") limits.untrustedPerSource = *value;
  else if (option == "--nodes") limits.nodes = *value;
  else if (option == "--nodes-per-source") limits.nodesPerSource = *value;
  else if (option == "--descriptors") limits.descriptors = *value;
  else if (option == "--proof-timeout") limits.proofTimeout = seconds;
  else if (option == "--idle-timeout") limits.idleTimeout = seconds;
  else if (option == "--close-deadline") limits.closeDeadline = seconds;
  else return false;
  return true;
}

// A relay serves many nodes at once: the soft descriptor limit (often 1,024) goes up to the hard one,
// and the descriptor budget is counted below what it then is.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 20);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  namespace net = tamsel::platform::net;
  auto address = net::SocketAddress::parse("127.0.0.1:3340");
  bool plain = false;
  std::optional<std::string> certificate, key;
  tamsel::link::relay::RelayLimits limits;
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
    } else if (argument.starts_with("--") && index + 1 < argc && setLimit(limits, argument, argv[index + 1])) {
      ++index;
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
  raiseDescriptorLimit();
  boost::asio::io_context io;
  tamsel::link::relay::RelayServerOptions options;
  options.address = *address;
  options.limits = limits;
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
