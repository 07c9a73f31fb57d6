#pragma once
// ScratchpadFile: the Scratchpad's text kept across starts, "scratchpad.txt" in the application's
// support folder. The state replaces it whole on every change of the text, so the dictations kept
// there for the user outlive the program, also a program killed at any moment: the file holds the
// text before or after the change, never a part.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/os/user_folders.h"

namespace tamsel::app {

class ScratchpadFile {
 public:
  static constexpr std::string_view fileName = "scratchpad.txt";
  // A larger file is no Scratchpad this program wrote.
  static constexpr std::size_t maxBytes = 16 * 1024 * 1024;

  // "scratchpad.txt" in the support folder ("Tamsel", or "Tamsel Canary") of the user's data folder.
  static std::expected<std::filesystem::path, platform::FolderError> url();

  // `textLog` (may be unset) takes the "SCRATCHPAD: …" lines of a file set aside or not saved.
  explicit ScratchpadFile(std::filesystem::path path, std::function<void(std::string_view)> textLog = {});

  // The kept text; empty when there is no file. A file that cannot be read, is larger than
  // maxBytes or is not UTF-8 is renamed "scratchpad.txt.bad" (logged), so nothing overwrites it,
  // and the Scratchpad starts empty.
  std::string read() const;
  // Replaces the file with `text` (private to the user); false, logged, when that fails, and the
  // old file stays whole.
  bool save(std::string_view text) const;

 private:
  void setAside(const std::string& why) const;
  std::filesystem::path path_;
  std::function<void(std::string_view)> textLog_;
};

}  // namespace tamsel::app
