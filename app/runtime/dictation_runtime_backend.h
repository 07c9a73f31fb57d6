#pragma once
// DictationRuntimeBackend: what the facade holds. A subscriber attaches for a snapshot and the
// stream of every change after it; commands either complete or fail with a RuntimeCommandError.
#include <expected>
#include <utility>

#include "app/runtime/dictation_session.h"
#include "app/runtime/runtime_command.h"
#include "app/runtime/runtime_event.h"
#include "app/runtime/runtime_snapshot.h"
#include "platform/async/async.h"
#include "platform/async/async_stream.h"

namespace tamsel::app {

// The snapshot and the stream are taken in one step, so the stream carries every change made
// after the snapshot and none made before it. The stream buffers without bound.
struct RuntimeAttachment {
  RuntimeSnapshot snapshot;
  platform::async::AsyncStream<RuntimeEvent> events;
};

class DictationRuntimeBackend {
 public:
  virtual ~DictationRuntimeBackend() = default;

  // Each runs on the backend's own executor; the caller resumes on its own.
  virtual platform::async::Async<RuntimeAttachment> attach() = 0;
  virtual platform::async::Async<std::expected<void, RuntimeCommandError>> perform(RuntimeCommand command) = 0;
  // Starts a dictation the user interface asked for (the report window's own dictations).
  virtual platform::async::Async<std::expected<DictationSession, RuntimeCommandError>> startManagedDictation() = 0;
};

}  // namespace tamsel::app
