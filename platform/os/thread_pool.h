#pragma once
// The one pool of background threads that every serial queue and timer of the process shares.
#include <boost/asio/io_context.hpp>

namespace tamsel::platform::async {

// Runs for the life of the process (never torn down, so that no task outlives its pool at exit).
boost::asio::io_context& sharedPool();

}  // namespace tamsel::platform::async
