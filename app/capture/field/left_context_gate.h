#pragma once
// Decides, once per route, whether the words before the caret may serve as the recogniser's left
// context. Two witnesses must agree: the Accessibility reading of the field and the input method's
// report of the client's text length and selection. Terminals, placeholders and fields whose role
// is not a text role are refused. The decision has no effect and logs nothing.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/capture/field/insertion_context.h"
#include "protocol/input_link/route_reply_records.h"

namespace tamsel::app::field {

struct LeftContextGate {
  struct Known {
    std::string text;  // the words to use, possibly none
    std::string gate;  // the check that passed, with the account of both readings
    bool operator==(const Known&) const = default;
  };
  struct Unknown {
    std::string reason;
    bool operator==(const Unknown&) const = default;
  };
  using Decision = std::variant<Known, Unknown>;

  // `bound`: the application the input method bound the route to (empty for none); `report`: its
  // last client selection. Pure: the same inputs give the same decision.
  static Decision decide(const std::optional<InsertionContext>& ax, std::string_view bound,
                         const std::optional<protocol::TamselIMEClientSelection>& report);

  // The terminals' bundle identifiers and the Linux terminal application ids; exact and case-sensitive.
  static bool isTerminal(std::string_view bundleID);
};

}  // namespace tamsel::app::field
