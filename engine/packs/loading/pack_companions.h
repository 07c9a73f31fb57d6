#pragma once
// The companion models a pack folder may carry beside its weights: a timing head (word times) under the
// file name the caller configured, by default MLXPack::timingHeadFile, and a streaming draft model with
// its tokenizer (StreamingDrafter::load). A missing file is an absent companion; a present file that
// fails to load fails the whole call with its error.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/pack_format/pack_error.h"
#include "engine/timing/timing_head.h"
#include "engine/vad/streaming_drafter.h"

namespace tamsel::engine::MLXPack {

struct Companions {
  std::optional<TimingHead> timingHead;
  std::optional<StreamingDrafter> drafter;
};

std::expected<Companions, PackError> companions(const std::filesystem::path& dir, const std::string& timingHead);

}  // namespace tamsel::engine::MLXPack
