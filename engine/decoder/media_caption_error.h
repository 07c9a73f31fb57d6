#pragma once
// MediaCaptionError: the offline side's error values, whose description is the text shown or logged.
// It lives in decoder/ rather than offline/ because the decoder's adapters raise it.
// Case `adapter`: a decoder adapter was refused; the message is the description.
#include <string>
#include <utility>

namespace tamsel::engine {

struct MediaCaptionError {
  enum class Kind { adapter };
  Kind kind;
  std::string message;

  static MediaCaptionError adapter(std::string message) { return {Kind::adapter, std::move(message)}; }
  const std::string& description() const { return message; }
  bool operator==(const MediaCaptionError&) const = default;
};

}  // namespace tamsel::engine
