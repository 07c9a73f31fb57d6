#pragma once
// The answer to a status request: the speech model's state, the pack in use, whether somebody
// is dictating.
#include <optional>
#include <string>
#include <variant>

#include "platform/base/one_of.h"
#include "protocol/wire/fields.h"

namespace tamsel::protocol {

// A pack's identifier and display texts.
struct PackInfo {
  std::string id;
  std::optional<std::string> displayName;
  std::optional<std::string> details;  // one line describing the pack as loaded

  bool operator==(const PackInfo&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("id", &PackInfo::id), field("displayName", &PackInfo::displayName),
                      field("details", &PackInfo::details)};
  }
};

struct ModelState {
  struct Unconfigured {
    static constexpr std::string_view name = "unconfigured";
    bool operator==(const Unconfigured&) const = default;
  };
  struct Downloading {
    static constexpr std::string_view name = "downloading";
    double progress = 0;  // NaN equals nothing, and cannot be written
    bool operator==(const Downloading&) const = default;
    static constexpr auto fields() { return std::tuple{field("progress", &Downloading::progress)}; }
  };
  struct Loading {
    static constexpr std::string_view name = "loading";
    bool operator==(const Loading&) const = default;
  };
  struct Ready {
    static constexpr std::string_view name = "ready";
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    static constexpr std::string_view name = "failed";
    std::string message;
    bool operator==(const Failed&) const = default;
    static constexpr auto fields() { return std::tuple{field("message", &Failed::message)}; }
  };

  using Cases = platform::OneOf<Unconfigured, Downloading, Loading, Ready, Failed>;
  Cases value;
  bool operator==(const ModelState&) const = default;
};

struct Status {
  ModelState model;
  std::optional<PackInfo> pack;  // absent when no model is loaded
  bool dictating = false;        // an interactive recognition session is open

  bool operator==(const Status&) const = default;
  static constexpr auto fields() {
    return std::tuple{field("model", &Status::model), field("pack", &Status::pack),
                      field("dictating", &Status::dictating)};
  }
};

}  // namespace tamsel::protocol
