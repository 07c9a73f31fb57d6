#pragma once
// Test support: a private folder under /tmp, removed with everything in it when the value goes.
// Removal tries again while the folder is still there: a listener closing on another thread may take
// its socket file away in the middle of it.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

namespace tamsel::platform::testing {

class TempFolder {
 public:
  explicit TempFolder(const std::string& name) {
    std::string pattern = "/tmp/tamsel-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    for (int attempt = 0; attempt < 3 && std::filesystem::exists(path_, ignored); ++attempt) {
      std::filesystem::remove_all(path_, ignored);
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tamsel::platform::testing
