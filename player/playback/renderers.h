#pragma once
// The renderers one engine plays a title through, on one synchroniser: the video renderer keeps
// decoded pictures and shows the one due at the synchroniser's time; the audio renderer plays PCM
// buffers, with its volume, mute and time-pitch. Each tells the engine (on its own thread) of the
// events after which it no longer holds what it was given, so that the engine re-seeks.
#include <functional>
#include <memory>
#include <optional>

#include "platform/async/main_queue.h"
#include "platform/media_render/render_synchronizer.h"
#include "player/playback/sample_sink.h"
#include "player/playback/time_pitch.h"

namespace tamsel::player {

struct RendererEvent {
  enum class Kind {
    videoNeedsFlush,            // the video renderer's requires-flush flag changed
    videoFailedToDecode,
    audioOutputChanged,         // a new output route (the default output changed)
    audioFlushedAutomatically,
  };
  Kind kind = Kind::videoFailedToDecode;
  bool requiresFlush = false;       // videoNeedsFlush: the flag's new value
  long status = 0;                  // the video renderer's status number
  std::optional<double> flushTime{};  // audioFlushedAutomatically: where, seconds
};
using RendererEvents = std::function<void(const RendererEvent&)>;

class VideoRenderer : public SampleRenderer {
 public:
  // The picture on screen, if any.
  virtual std::optional<VideoFrame> displayedFrame() const = 0;
  // Replaces the observer of the renderer's events (none removes it); once this returns, the old
  // observer is neither running nor called again.
  virtual void setEvents(RendererEvents events) = 0;
};

class AudioRenderer : public SampleRenderer {
 public:
  virtual float volume() const = 0;
  virtual void setVolume(float volume) = 0;
  virtual bool isMuted() const = 0;
  virtual void setMuted(bool muted) = 0;
  virtual void setTimePitch(TimePitch pitch) = 0;
  virtual void setEvents(RendererEvents events) = 0;
};

struct Renderers {
  std::shared_ptr<platform::RenderSynchronizer> synchronizer;
  std::shared_ptr<VideoRenderer> video;
  std::shared_ptr<AudioRenderer> audio;
  platform::MainQueue* mainQueue = &platform::MainQueue::shared();  // state observers and time ticks
};

}  // namespace tamsel::player
