#pragma once
// A text as XML character data or an attribute value (also WebVTT cue text, which escapes the same
// three): "&", "<" and ">" always as entities; the options add what a reader of that place needs.
#include <string>
#include <string_view>

namespace tamsel::platform {

struct XmlEscapeOptions {
  bool quotes = false;       // '"' as "&quot;": a value inside double quotes
  bool apostrophes = false;  // '\'' as "&apos;": a value inside single quotes
  // XML 1.0 cannot carry the C0 controls other than tab, line feed and carriage return; when set,
  // each is written as U+FFFD, else the text's bytes pass as they are.
  bool replaceControls = false;
};

std::string xmlEscaped(std::string_view text, XmlEscapeOptions options = {});

}  // namespace tamsel::platform
