#include "app/state/model_status.h"

#include <algorithm>
#include <cmath>

namespace tamsel::app {
namespace {

std::int64_t thousandths(double progress) {
  if (std::isnan(progress)) return 1000;
  return static_cast<std::int64_t>(std::clamp(progress, 0.0, 1.0) * 1000);
}

}  // namespace

ModelStatus projectModelStatus(const RuntimeModelState& state, const std::optional<std::string>& activePackID) {
  using Kind = RuntimeModelState::Kind;
  const std::string model = activePackID.value_or("speech model");
  switch (state.kind) {
    case Kind::downloading: return ModelStatus::downloading(thousandths(state.progress), 1000, model);
    case Kind::waitingForNetwork: return ModelStatus::waitingForNetwork(thousandths(state.progress), 1000, model);
    case Kind::ready: return ModelStatus::loaded();
    case Kind::failed: return ModelStatus::error(state.text);
    case Kind::unconfigured: return ModelStatus::notLoaded();
    case Kind::loading:
    case Kind::drainingForUpdate: return ModelStatus::loading();
    case Kind::warming: return ModelStatus::warmingUp();
  }
  return ModelStatus::notLoaded();
}

}  // namespace tamsel::app
