#pragma once
// What becomes of a dictation's final text that may not have reached its field in full: what did not
// arrive is kept for the user, unless it is empty or only white space. Lengths count UTF-16 units.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/one_of.h"

namespace tamsel::ime_model {

struct IMEUndeliveredText {
  IMEUndeliveredText() = delete;

  struct OutcomeCases {
    struct surface {  // this text did not reach a field: keep it for the user
      static constexpr std::string_view name = "surface";
      std::string text;
      bool operator==(const surface&) const = default;
    };
    struct delivered {  // the text reached its field
      static constexpr std::string_view name = "delivered";
      bool operator==(const delivered&) const = default;
    };
    struct nothingToKeep {  // what did not arrive is empty or only white space
      static constexpr std::string_view name = "nothingToKeep";
      bool operator==(const nothingToKeep&) const = default;
    };
  };
  struct Outcome : OutcomeCases, platform::OneOf<OutcomeCases::surface, OutcomeCases::delivered, OutcomeCases::nothingToKeep> {
    using OneOf::OneOf;
  };

  // The part of `text` after the `realizedLength` UTF-16 units that reached the field (the length held
  // between 0 and the text's), surfaced with its white space unless it is blank. A length that splits a
  // surrogate pair leaves the unpaired trailing half, which reads as U+FFFD.
  static Outcome remainder(std::string_view text, std::int64_t realizedLength);

  // `delivered` when the terminal operation was applied; otherwise the whole text, unless it is blank.
  static Outcome outcome(bool terminalApplied, std::string_view text);
};

}  // namespace tamsel::ime_model
