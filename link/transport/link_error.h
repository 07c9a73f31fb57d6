#pragma once
// TamselLinkError: what every application-side link wrapper fails with.
#include <string>

namespace tamsel::link {

struct TamselLinkError {
  enum class Kind { notPaired, timedOut, failed };
  Kind kind = Kind::failed;
  std::string message;  // the library's text (not shown for notPaired)

  static TamselLinkError notPaired(std::string message) { return {Kind::notPaired, std::move(message)}; }
  static TamselLinkError timedOut(std::string message) { return {Kind::timedOut, std::move(message)}; }
  static TamselLinkError failed(std::string message) { return {Kind::failed, std::move(message)}; }

  std::string description() const {
    switch (kind) {
      case Kind::notPaired: return "This phone isn't paired with that computer";
      case Kind::timedOut: return "Timed out: " + message;
      case Kind::failed: break;
    }
    return message;
  }
  bool operator==(const TamselLinkError&) const = default;
};

}  // namespace tamsel::link
