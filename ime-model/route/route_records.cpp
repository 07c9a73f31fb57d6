#include "ime-model/route/route_records.h"

namespace tamsel::ime_model {

bool IMERouteTerminalIntent::requestsSubmit() const {
  const auto* commit = as<IMERouteTerminalIntent::commit>();
  return commit != nullptr && commit->submit;
}

}  // namespace tamsel::ime_model
