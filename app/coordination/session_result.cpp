#include "app/coordination/session_result.h"

namespace tamsel::app::coordination {

const platform::Uuid& SessionResult::id() const {
  return std::visit([](const auto& outcome) -> const platform::Uuid& { return outcome.id; }, value);
}

std::string_view SessionResult::caseName() const {
  constexpr std::string_view names[] = {"aborted", "failed", "cancelled", "committed"};
  return names[value.index()];
}

std::string SessionResult::transcript() const {
  if (std::holds_alternative<Aborted>(value)) return {};
  return std::visit([](const auto& result) -> std::string {
    if constexpr (requires { result.text; }) return result.text;
    return {};
  }, value);
}

}  // namespace tamsel::app::coordination
