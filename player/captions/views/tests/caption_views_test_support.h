#pragma once
// What the caption view tests share: a segment whose English source says `lines` from `start` to `end`.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/captions/caption_records.h"

namespace tamsel::player::captions_views::testing {

inline engine::CaptionedSegment said(double start, double end, std::vector<std::string> lines) {
  engine::CaptionedSegment segment;
  segment.source.language = engine::CaptionLanguage{"English"};
  segment.sourceCues = {engine::Cue{start, end, std::move(lines), std::nullopt}};
  return segment;
}

}  // namespace tamsel::player::captions_views::testing
