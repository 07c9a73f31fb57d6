#include "app/capture/field/left_context_gate.h"

#include <array>
#include <cstdint>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/capture/field/field_text.h"
#include "common/terminal_apps.h"
#include "ime-model/text/unicode_text.h"
#include "platform/accessibility/accessibility.h"

namespace tamsel::app::field {

namespace {

constexpr std::size_t keptWords = 30;
// A caret this far in means the 256-unit window starts inside a word, which is dropped.
constexpr std::int64_t cutWindowPosition = 257;

constexpr std::array<std::string_view, 11> macTerminals{
    "com.apple.Terminal",   "com.mitchellh.ghostty", "com.googlecode.iterm2",    "dev.warp.Warp-Stable",
    "dev.warp.Warp",        "net.kovidgoyal.kitty",  "io.alacritty",             "org.alacritty",
    "com.github.wez.wezterm", "co.zeit.hyper",       "com.raphaelamorim.rio"};

// |a − b| < 3 for any two values a peer may send.
bool within3(std::int64_t a, std::int64_t b) {
  auto difference = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                           : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return difference < 3;
}

std::string numberOrDash(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "-"; }

std::string account(const std::optional<InsertionContext>& ax, std::string_view bound,
                    const std::optional<protocol::TamselIMEClientSelection>& report) {
  std::string detail;
  if (!ax) {
    detail = "accessibility none";
  } else {
    detail = "accessibility role=" + platform::accessibility::roleWords(ax->role.value_or("nil")) + " len=" + numberOrDash(ax->valueLength) +
             " caret=" + numberOrDash(ax->caret) + " sel=" + std::to_string(ax->selectionLength) +
             " placeholder=" + (ax->isPlaceholder ? "true" : "false") +
             " before=" + std::to_string(ime_model::unicode::utf16Length(ax->before));
  }
  if (!report) {
    detail += "; input method none";
  } else {
    detail += "; input method len=" + std::to_string(report->textLength) + " sel=" + numberOrDash(report->location) + "," +
              numberOrDash(report->length);
  }
  detail += "; bound=";
  detail += bound.empty() ? std::string_view("-") : bound;
  return detail;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char32_t c : ime_model::unicode::scalars(text)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(current);
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

bool LeftContextGate::isTerminal(std::string_view bundleID) {
  for (auto candidate : macTerminals) {
    if (candidate == bundleID) return true;
  }
  return common::isLinuxTerminalApplication(bundleID);
}

LeftContextGate::Decision LeftContextGate::decide(const std::optional<InsertionContext>& ax, std::string_view bound,
                                                  const std::optional<protocol::TamselIMEClientSelection>& report) {
  auto detail = account(ax, bound, report);
  if (bound.empty()) return Unknown{"unbound; " + detail};
  if (isTerminal(bound)) return Unknown{"terminal; " + detail};
  if (!ax) return Unknown{"no accessibility read; " + detail};
  if (!ax->role || !isTextRole(*ax->role)) return Unknown{"not a text role; " + detail};
  if (ax->isPlaceholder) return Unknown{"placeholder; " + detail};
  if (!report) return Unknown{"no input method report; " + detail};

  bool lengthsAgree = report->textLength >= 1 && ax->valueLength && within3(*ax->valueLength, report->textLength);
  bool caretsAgree = report->location && ax->caret && within3(*ax->caret, *report->location);
  if (!lengthsAgree && !caretsAgree) return Unknown{"accessibility and input method disagree; " + detail};

  auto all = words(ax->before);
  auto position = ax->caret ? ax->caret : ax->valueLength;
  std::size_t first = 0;
  if (position && *position >= cutWindowPosition && !all.empty()) first = 1;
  if (all.size() - first > keptWords) first = all.size() - keptWords;
  std::string text;
  for (std::size_t i = first; i < all.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += all[i];
  }
  return Known{std::move(text), std::string(caretsAgree ? "caret agrees; " : "length agrees; ") + detail};
}

}  // namespace tamsel::app::field
