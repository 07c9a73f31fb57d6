#include "app/coordination/session_result.h"

namespace tamsel::app::coordination {

const platform::Uuid& SessionResult::id() const {
  return std::visit([](const auto& outcome) -> const platform::Uuid& { return outcome.id; }, value);
}

std::string_view SessionResult::caseName() const {
  constexpr std::string_view names[] = {"aborted", "failed", "cancelled", "committed"};
  return names[value.index()];
}

}  // namespace tamsel::app::coordination
