#pragma once
// The errors of the pack road: each layer's own, passed on unchanged by the layers above it. Every one
// describes itself with its text alone.
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/pack_format/aligned_safetensors.h"
#include "engine/pack_format/mlx_pack_failure.h"

namespace tamsel::engine {

namespace ChunkedPack {
// A layout that cannot be read or used (its one case, `layout`), or the file system's or the JSON
// decoder's error about "layout.json" or a linked file, passed on.
struct Failure {
  enum class Kind { layout, passedOn };
  Kind kind = Kind::layout;
  std::string message;
  static Failure layout(std::string message) { return {Kind::layout, std::move(message)}; }
  const std::string& description() const { return message; }
};
}  // namespace ChunkedPack

// An error of a service the pack road calls (mx's module update, the timing head, the tokenizer), its
// text unchanged.
struct ServiceError {
  std::string message;
  const std::string& description() const { return message; }
};

using PackError = std::variant<AlignedSafetensors::Failure, ChunkedPack::Failure, MLXPack::Failure, ServiceError>;

inline const std::string& describe(const PackError& error) {
  return std::visit([](const auto& e) -> const std::string& { return e.description(); }, error);
}

// The text of a load failure that is a pack's error or another layer's (a variant of PackError and
// errors that describe themselves), as the loaders above the pack road report it.
template <class LoadError>
std::string describeLoadError(const LoadError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, PackError>)
          return describe(e);
        else
          return e.description();
      },
      error);
}

}  // namespace tamsel::engine
