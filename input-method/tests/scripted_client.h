#pragma once
// A client text interface whose answers a test sets: no positions, no text and no application
// unless told otherwise; it counts the calls that would change the field.
#include <functional>
#include <map>

#include "platform/input_method_kit/imk_text_input.h"

namespace tamsel::input_method::testing {

class ScriptedClient final : public platform::input_method_kit::IMKTextInput {
 public:
  using TextRange = platform::input_method_kit::TextRange;
  using Rect = platform::input_method_kit::Rect;
  static constexpr auto NSNotFound = platform::input_method_kit::NSNotFound;

  TextRange selection{NSNotFound, 0};
  TextRange marked{NSNotFound, 0};
  std::function<Rect(TextRange)> characterRect = [](TextRange) { return Rect{}; };
  std::function<std::optional<Rect>(std::int64_t)> lineRect = [](std::int64_t) { return std::nullopt; };
  std::optional<std::string> bundle;
  int changes = 0;

  TextRange selectedRange() const override { return selection; }
  TextRange markedRange() const override { return marked; }
  void setMarkedText(const std::u16string& text, TextRange, TextRange) override {
    ++changes;
    if (markedFollowsText) marked = {0, static_cast<std::int64_t>(text.size())};
  }
  bool insertText(const std::u16string&, TextRange) override { return ++changes, true; }
  Rect firstRect(TextRange range, TextRange*) const override { return characterRect(range); }
  std::optional<platform::input_method_kit::FontAttributes> attributes(std::int64_t index, Rect* line) const override {
    auto rect = lineRect(index);
    if (!rect) return std::nullopt;
    if (line) *line = *rect;
    return platform::input_method_kit::FontAttributes{};
  }
  std::int64_t characterIndex(platform::input_method_kit::Point, bool*) const override { return NSNotFound; }
  std::optional<platform::input_method_kit::AttributedString> attributedSubstring(TextRange, TextRange*) const override {
    return std::nullopt;
  }
  std::int64_t length() const override { return 0; }
  std::optional<std::string> bundleIdentifier() const override { return bundle; }
  std::int64_t uniqueClientIdentifier() const override { return 99; }

  // Marked text set through this client shows as a marked range from 0 of its length.
  bool markedFollowsText = false;
};

}  // namespace tamsel::input_method::testing
