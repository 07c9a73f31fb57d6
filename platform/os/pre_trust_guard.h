#pragma once
// PreTrustGuard: the bound every server keeps on peers it does not trust yet, so that programs that
// open connections and say nothing (or one byte a second) cannot use up the process's descriptors,
// threads or memory. At most `connections` such peers at once: an accept past that is refused and
// closed at once. Each admitted peer has `deadline` to finish its first bytes and handshake, on the
// given clock; one still untrusted then is handed to the server's expiry. A peer may also be named
// by its source (an address, a user, a process: whatever the server can tell apart), and then no
// one source holds more than `perSource` of the places. Before trust a server reads
// frames of at most `frameBytes`. Refusals are logged at most once a minute, with how many there
// were of each reason from which sources (RefusalTally), so a flood fills neither the descriptor
// table nor the log.
//
// Full places leave room for one more source: when every place is held, a newcomer whose source
// holds less than its share (the cap over the sources that hold places, the newcomer's counted)
// takes the place of the oldest peer of the source that holds the most, when that peer can be
// displaced (it was admitted with `displace`). A source that holds none always gets in so, and a
// few sources holding every place give way to the rest; displacements are logged as refusals are.
//
// Threads: any; the counts take a mutex of their own, never held across a call out.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/os/clock.h"

namespace tamsel::platform {

class PreTrustGuard {
 public:
  struct Limits {
    std::size_t connections = 32;
    Clock::Duration deadline = std::chrono::seconds(5);
    std::size_t frameBytes = 65'536;
    std::size_t perSource = 0;  // places one source may hold; 0: no limit but the cap
  };
  using Log = std::function<void(const std::string&)>;

  // One admitted peer's place. It is given back when the peer is trusted, or when the pass goes
  // (the connection ended); after trusted() the deadline no longer applies.
  class Pass {
   public:
    Pass(Pass&&) noexcept = default;
    Pass& operator=(Pass&&) noexcept;
    ~Pass();
    void trusted();
    bool isTrusted() const;

    struct Slot;
    explicit Pass(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}

   private:
    std::shared_ptr<Slot> slot_;
  };

  // `server` names it in the log line ("tab-caption server"); `clock` must outlive the guard's
  // deadlines.
  PreTrustGuard(std::string server, Limits limits, Clock& clock, Log log);

  // A place for one new peer, or none past the cap (counted for the next log line). `expire` is
  // called once, on the clock's thread, if the peer is still untrusted at its deadline: it must be
  // quick and hand the close to the connection's own thread.
  // With a `source`, none past `perSource` places held by that source either. With `displace` too,
  // the place may be given to a newcomer from a source below its share (above): then `displace` is
  // called once, on the newcomer's thread (quick, as `expire`), the pass is given back, and neither
  // is called again.
  std::optional<Pass> admit(std::function<void()> expire, const std::string& source = {}, std::function<void()> displace = {});

  // A peer the server closed at accept for another reason (a failed program check), counted and
  // logged with the cap's refusals: at most a line a minute, counting each `why` and `source` (an
  // address, a user: what admit names; empty when unknown) apart.
  void refused(const std::string& why, const std::string& source = {});
  // For a server that writes its own line of refusals after accept: the number of them to report with
  // this one (itself included) when a line is due, none when it is not. Apart from the accept line's.
  std::optional<std::size_t> countRefusal();

  const Limits& limits() const { return limits_; }
  // The clock its deadlines run on, for the server's other deadlines.
  Clock& clock() const { return clock_; }
  // Peers admitted and not yet trusted (nor displaced); of them, those of `source`.
  std::size_t untrusted() const;
  std::size_t untrustedFrom(const std::string& source) const;

  struct State;

 private:
  const Limits limits_;
  Clock& clock_;
  std::shared_ptr<State> state_;
};

}  // namespace tamsel::platform
