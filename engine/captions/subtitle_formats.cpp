#include "engine/captions/subtitle_formats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/base/check.h"
#include "platform/base/xml_text.h"

namespace tamsel::engine::SubtitleFormats {

namespace {

constexpr double kMinGap = 0.083;

// seconds × scale rounded half away from zero; negative gives 0.
int64_t scaled(double seconds, double scale) {
  const double value = std::round(seconds * scale);
  TAMSEL_CHECK(std::isfinite(value) && value < 9.2e18 && value > -9.2e18, "subtitle time out of range");
  return std::max<int64_t>(0, static_cast<int64_t>(value));
}

// A block's time line and its non-empty lines, each ended by a line feed.
std::string block(const Cue& cue, char separator, bool escape) {
  std::string out = clock(cue.start, separator) + " --> " + clock(cue.end, separator) + "\n";
  for (const auto& line : cue.lines) {
    if (line.empty()) continue;
    out += (escape ? platform::xmlEscaped(line) : line) + "\n";
  }
  return out;
}

std::string assTime(double seconds) {
  const int64_t cs = scaled(seconds, 100);
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", static_cast<long long>(cs / 360000),
                static_cast<long long>(cs / 6000 % 60), static_cast<long long>(cs / 100 % 60),
                static_cast<long long>(cs % 100));
  return text;
}

std::string assText(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += "\\N";
    for (char c : lines[i]) out += c == '{' ? '(' : c == '}' ? ')' : c;
  }
  return out;
}

}  // namespace

std::vector<Cue> ordered(std::vector<Cue> cues, double minGap) {
  std::erase_if(cues, [](const Cue& cue) { return cue.text().empty(); });
  std::ranges::stable_sort(cues, {}, &Cue::start);
  for (std::size_t k = 0; k + 1 < cues.size(); ++k) {
    const double limit = cues[k + 1].start - minGap;
    if (cues[k].end > limit) cues[k].end = std::max(limit, cues[k].start + 0.04);
  }
  return cues;
}

std::string clock(double seconds, char separator) {
  const int64_t ms = scaled(seconds, 1000);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60), separator,
                static_cast<long long>(ms % 1000));
  return text;
}

std::string srt(const std::vector<Cue>& cues) {
  std::string out;
  int64_t number = 0;
  for (const auto& cue : ordered(cues, kMinGap)) {
    if (number > 0) out += "\n";
    out += std::to_string(++number) + "\n" + block(cue, ',', false);
  }
  return out;
}

std::string vtt(const std::vector<Cue>& cues) {
  std::string out = "WEBVTT\n\n";
  bool first = true;
  for (const auto& cue : ordered(cues, kMinGap)) {
    if (!std::exchange(first, false)) out += "\n";
    out += block(cue, '.', true);
  }
  return out;
}

std::vector<DualEntry> dual(const std::vector<Cue>& source, const std::vector<Cue>& target) {
  const auto sources = ordered(source, kMinGap);
  const auto targets = ordered(target, kMinGap);
  std::vector<DualEntry> entries;
  std::size_t j = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const double limit =
        i + 1 < sources.size() ? sources[i + 1].start - 0.001 : std::numeric_limits<double>::infinity();
    DualEntry entry{sources[i].start, sources[i].end, sources[i].lines, {}};
    for (; j < targets.size() && targets[j].start < limit; ++j) {
      entry.target.insert(entry.target.end(), targets[j].lines.begin(), targets[j].lines.end());
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string dualSRT(const std::vector<Cue>& source, const std::vector<Cue>& target) {
  std::vector<Cue> cues;
  for (auto& entry : dual(source, target)) {
    Cue cue{entry.start, entry.end, {}, std::nullopt};
    for (const auto& line : entry.source) cue.lines.push_back("<i>" + line + "</i>");
    cue.lines.insert(cue.lines.end(), entry.target.begin(), entry.target.end());
    cues.push_back(std::move(cue));
  }
  return srt(cues);
}

std::string dualASS(const std::vector<Cue>& source, const std::vector<Cue>& target, const std::string& sourceLanguage,
                    const std::string& targetLanguage) {
  std::string out = "[Script Info]\n; Tamsel media captions: " + sourceLanguage + " with " + targetLanguage + "\n";
  out +=
      "ScriptType: v4.00+\n"
      "PlayResX: 1920\n"
      "PlayResY: 1080\n"
      "WrapStyle: 0\n"
      "ScaledBorderAndShadow: yes\n"
      "\n"
      "[V4+ Styles]\n"
      "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
      "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
      "MarginR, MarginV, Encoding\n"
      "Style: Target,Helvetica "
      "Neue,64,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,3,1,2,120,120,60,1\n"
      "Style: Source,Helvetica "
      "Neue,46,&H00C8E6FF,&H000000FF,&H00000000,&H80000000,0,1,0,0,100,100,0,0,1,2,1,2,120,120,200,1\n"
      "\n"
      "[Events]\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  auto events = [&](const std::vector<Cue>& cues, const char* style) {
    for (const auto& cue : ordered(cues, kMinGap)) {
      out += "Dialogue: 0," + assTime(cue.start) + "," + assTime(cue.end) + "," + style + ",,0,0,0,," +
             assText(cue.lines) + "\n";
    }
  };
  events(target, "Target");
  events(source, "Source");
  return out;
}

}  // namespace tamsel::engine::SubtitleFormats
