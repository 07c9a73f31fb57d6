#pragma once
// A failed step on one audio file ("audio file: read /a/b.wav: File contains data in an unknown format.").
#include <filesystem>
#include <string>

namespace tamsel::platform {

struct AudioFileError {
  std::string step;  // "open", "read", "write", "encode Opus", …
  std::filesystem::path path;
  std::string detail;
  std::string description() const { return "audio file: " + step + " " + path.string() + ": " + detail; }
};

}  // namespace tamsel::platform
