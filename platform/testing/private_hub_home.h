#pragma once
// Test support: the model hub's cache pointed at a private folder while the value lives. HF_HOME is set
// to `home` (its cache is home/hub) and the variables that would win over it, HF_HUB_CACHE and the older
// HUGGINGFACE_HUB_CACHE, are unset, so that no test reads or writes the machine's own cache; all three
// are restored when the value goes.
#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tamsel::platform::testing {

class PrivateHubHome {
 public:
  explicit PrivateHubHome(const std::filesystem::path& home) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const char* value = std::getenv(names[i]);
      saved_[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(names[i]);
    }
    ::setenv("HF_HOME", home.c_str(), 1);
  }
  ~PrivateHubHome() {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (saved_[i]) ::setenv(names[i], saved_[i]->c_str(), 1);
      else ::unsetenv(names[i]);
    }
  }
  PrivateHubHome(const PrivateHubHome&) = delete;
  PrivateHubHome& operator=(const PrivateHubHome&) = delete;

 private:
  static constexpr std::array<const char*, 3> names{"HF_HOME", "HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE"};
  std::array<std::optional<std::string>, 3> saved_;
};

}  // namespace tamsel::platform::testing
