#pragma once
// The array library's version for the engine's statistics ("mlxVersion" is "core " and this text),
// asked once per process.
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tamsel::engine {

// A version text asked of its library once, on first use, however many threads ask at once.
class CachedVersion {
 public:
  using Query = std::function<std::optional<std::string>()>;
  explicit CachedVersion(Query query) : query_(std::move(query)) {}
  const std::optional<std::string>& value() const {
    std::call_once(once_, [this] { value_ = query_(); });
    return value_;
  }

 private:
  Query query_;
  mutable std::once_flag once_;
  mutable std::optional<std::string> value_;
};

struct MLXLibrary {
  // mx's version text; absent when it reports none (an empty text). Users put their own in its place.
  static const std::optional<std::string>& coreVersion();
};

}  // namespace tamsel::engine
