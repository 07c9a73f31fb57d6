#pragma once
// A byte stream whose sending direction can be finished on its own: after finish() the peer reads
// the end of the stream while this side can still read. The server's outbox finishes such a
// stream before closing it, so the peer sees a clean end rather than a reset.
namespace tamsel::protocol {

class HalfClosable {
 public:
  virtual ~HalfClosable() = default;
  virtual void finish() = 0;
};

}  // namespace tamsel::protocol
