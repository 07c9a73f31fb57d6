#pragma once
// The engine's caption records to the protocol's and back: caption runs send segments and window
// reports with these, and the remote caption engine hands what it receives back as engine values.
// Seconds and counts by wire_units.h, sample indices at the sample timescale. Pure functions.
//
// Choices of this side: an engine segment whose end lies before its start is sent as the empty range
// at its start (the range record cannot hold it); a received time that has no sample index in 64 bits
// comes back as sample 0.
#include "engine/captions/caption_records.h"
#include "protocol/service/caption_segment.h"
#include "protocol/service/caption_start.h"
#include "protocol/service/caption_window_report.h"

namespace tamsel::link {

protocol::Language wireLanguage(const engine::CaptionLanguage& language);
std::optional<protocol::Language> wireLanguage(const std::optional<engine::CaptionLanguage>& language);
protocol::TimedWord wireWord(const engine::TimedWord& word);
protocol::Cue wireCue(const engine::Cue& cue);
// The route's adapter and prompt travel; its languages do not.
protocol::TranslationTrack wireTrack(const engine::CaptionTrack& track);
protocol::CaptionSegment wireSegment(const engine::CaptionedSegment& segment, protocol::WordTiming wordTiming);
protocol::CaptionWindowReport wireReport(const engine::CaptionWindowReport& report);
protocol::CaptionEngine wireEngine(engine::CaptionEngineKind kind);

engine::TimedWord engineWord(const protocol::TimedWord& word);
engine::Cue engineCue(const protocol::Cue& cue);
// A route only when the track names a prompt (from `source` to the track's language); an adapter
// without a prompt is lost.
engine::CaptionTrack engineTrack(const protocol::TranslationTrack& track, const std::optional<engine::CaptionLanguage>& source);
// The header is empty and the word timing dropped: the engine's segment has neither.
engine::CaptionedSegment engineSegment(const protocol::CaptionSegment& segment);
engine::CaptionWindowReport engineReport(const protocol::CaptionWindowReport& report);

}  // namespace tamsel::link
