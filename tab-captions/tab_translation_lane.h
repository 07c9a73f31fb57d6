#pragma once
// One live translation of a tab's speech, as the caption host's translation lane drives it: audio in
// (with the newest source transcript), the translation's whole current state out. Used by one thread
// at a time: the host calls it only on its models' inference queue.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/captions/live_translation.h"
#include "engine/encoder_stream/encoder_stream_policy.h"
#include "engine/streaming/asr_language.h"

namespace tamsel::tab_captions {

class TabTranslationLane {
 public:
  virtual ~TabTranslationLane() = default;
  // Feeds mono 16 kHz samples; the error is the translator's description.
  virtual std::expected<engine::LiveTranslation, std::string> append(std::span<const float> samples,
                                                                     const std::optional<std::string>& source) = 0;
  // Finishes the current session and goes on in a fresh one, without new audio.
  virtual std::expected<engine::LiveTranslation, std::string> cycle() = 0;
  // The media run changed: the next append starts over.
  virtual void newRun() = 0;
  // Ends the current session.
  virtual void close() = 0;
};

// Opens a lane from a source language (none: detect) into a target, with the live encoder policy.
using TabTranslationFactory = std::function<std::expected<std::shared_ptr<TabTranslationLane>, std::string>(
    std::optional<engine::ASRLanguage> source, engine::ASRLanguage target, const engine::EncoderStreamPolicy& policy)>;

}  // namespace tamsel::tab_captions
