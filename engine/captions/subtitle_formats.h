#pragma once
// SubtitleFormats: cues written as whole subtitle files (SubRip, WebVTT, bilingual SubRip, bilingual
// Advanced SubStation Alpha). Pure functions returning the file's text; writing it out is the caller's.
// Every writer first orders its cues with a minimum gap of 0.083 s. Cue times must be finite and fit a
// 64-bit count of milliseconds (checked).
#include <string>
#include <vector>

#include "engine/captions/cue.h"

namespace tamsel::engine::SubtitleFormats {

// The cues fit for writing: empty texts dropped, stable-sorted by start, each end pulled back to
// `minGap` before the next start (never below its start + 0.04 s).
std::vector<Cue> ordered(std::vector<Cue> cues, double minGap);
// "HH:MM:SS" + separator + "mmm", hours widened past two digits; a negative time is written as 0.
std::string clock(double seconds, char separator);
// Empty lines inside a cue are not written: they would end the block.
std::string srt(const std::vector<Cue>& cues);
// As srt, without numbers; "&", "<" and ">" are written as entities so text never reads as markup.
std::string vtt(const std::vector<Cue>& cues);

struct DualEntry {
  double start = 0;
  double end = 0;
  std::vector<std::string> source;
  std::vector<std::string> target;
  bool operator==(const DualEntry&) const = default;
};
// Source cues with the target cues that start before the next source cue (less 1 ms).
std::vector<DualEntry> dual(const std::vector<Cue>& source, const std::vector<Cue>& target);
// One SRT cue per entry: the source lines in italics above the target lines.
std::string dualSRT(const std::vector<Cue>& source, const std::vector<Cue>& target);
// An ASS script with a Target and a Source style; braces in text become parentheses.
std::string dualASS(const std::vector<Cue>& source, const std::vector<Cue>& target, const std::string& sourceLanguage,
                    const std::string& targetLanguage);

}  // namespace tamsel::engine::SubtitleFormats
