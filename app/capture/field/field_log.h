#pragma once
// Where the focused-field readers write: the text log (prefix "APP"), with the user's text passed
// through redact so that a normal build never writes what a field holds. A program passes
// standard(); tests pass a sink that keeps the lines and choose the flavour.
#include <functional>
#include <string>
#include <string_view>

namespace tamsel::app::field {

struct FieldLog {
  std::function<void(std::string_view)> text;
  bool keepUserText = false;  // canary builds write field text as it is

  // TamselLog::write with "APP"; field text kept only in a canary build.
  static FieldLog standard();

  void write(std::string_view line) const {
    if (text) text(line);
  }
  // `userText` as it may appear in a line: itself in a canary build, "⟨redacted N chars⟩" otherwise.
  std::string user(std::string_view userText) const;
};

}  // namespace tamsel::app::field
