#pragma once
// MediaCaptionError: the offline side's error values, whose description is the text shown or logged.
// It lives in decoder/ rather than offline/ because the decoder's adapters raise it.
// Cases: `unsupportedLanguage` (a forced language whose name is not one token; `message` holds the
// name), `adapter` (a decoder adapter was refused; the message is the description).
#include <string>
#include <utility>

namespace tamsel::engine {

struct MediaCaptionError {
  enum class Kind { unsupportedLanguage, adapter };
  Kind kind;
  std::string message;

  static MediaCaptionError unsupportedLanguage(std::string name) {
    return {Kind::unsupportedLanguage, std::move(name)};
  }
  static MediaCaptionError adapter(std::string message) { return {Kind::adapter, std::move(message)}; }
  std::string description() const {
    return kind == Kind::unsupportedLanguage ? message + " cannot be forced (its name is not one Qwen3 token)" : message;
  }
  bool operator==(const MediaCaptionError&) const = default;
};

}  // namespace tamsel::engine
