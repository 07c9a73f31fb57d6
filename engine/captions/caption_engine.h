#pragma once
// The caption engine contract both media captioners implement. captions() starts a run over a source
// window and returns its captioned segments in time order as an asynchronous sequence that ends
// normally or with a CaptionError (thrown by next()); when the consumer stops reading (its task
// cancelled or the stream dropped) the engine hears of it through the stream and stops as soon as it can.
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/captions/caption_records.h"
#include "platform/async/async_stream.h"

namespace tamsel::engine {

class CaptionEngine {
 public:
  virtual ~CaptionEngine() = default;
  // Captions samples [from, to) of the source; an absent `to` is the source's count when the run starts.
  virtual platform::async::AsyncStream<CaptionedSegment> captions(std::shared_ptr<const PCMSource> source, int64_t from,
                                                                  std::optional<int64_t> to) = 0;
};

// A caption engine that says how far its source must be filled and what its work cost.
class ReportingCaptionEngine : public CaptionEngine {
 public:
  // The sample up to which the caller must have filled the source (which will hold `count` samples)
  // before the window ending at `to` can be captioned completely; never more than `count`.
  virtual int64_t readThrough(int64_t count, int64_t to) = 0;
  // The cost of the work done so far.
  virtual CaptionWindowReport report() = 0;
};

}  // namespace tamsel::engine
