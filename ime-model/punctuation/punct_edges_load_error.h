#pragma once
// Why the punctuation-edges resources could not be loaded.
#include <string>

namespace tamsel::ime_model {

struct PunctEdgesLoadError {
  enum class Kind {
    missing,    // "punct-edges: missing <detail>"
    malformed,  // "punct-edges: malformed <detail>"
    json,       // the JSON reader's own error, passed on unchanged as the detail
  };
  Kind kind = Kind::missing;
  std::string detail;

  static PunctEdgesLoadError missing(std::string detail) { return {Kind::missing, std::move(detail)}; }
  static PunctEdgesLoadError malformed(std::string detail) { return {Kind::malformed, std::move(detail)}; }
  static PunctEdgesLoadError json(std::string detail) { return {Kind::json, std::move(detail)}; }

  std::string description() const {
    switch (kind) {
      case Kind::missing:
        return "punct-edges: missing " + detail;
      case Kind::malformed:
        return "punct-edges: malformed " + detail;
      case Kind::json:
        break;
    }
    return detail;
  }
  bool operator==(const PunctEdgesLoadError&) const = default;
};

}  // namespace tamsel::ime_model
